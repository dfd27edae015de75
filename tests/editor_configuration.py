"""What the editor checks (dap-check, mi-check) share: the configuration of .vscode/launch.json
that runs a build's program, and the stops that docs/editor.md shows for it, where a learner's
breakpoint is, what is typed in the Debug Console there, and the values that the Variables view
shows. Those are read from the page's data, the comments that stand above each of its tables, one
a row, never from the tables' words, so that the page can be reworded freely:
    <!-- extension: TYPE | EXTENSION -->               the extension that runs configurations of TYPE
    <!-- stop: PROGRAM | FUNCTION | LINE | VALUES -->  the stop on the line that holds LINE
    <!-- input: PROGRAM | INPUT | OUTPUT -->           its input file's line, and the lines written
    <!-- console: TYPE | TEXT -->                      typed in TYPE's Debug Console, to fill the array
    <!-- fill: LINE | VALUES -->                       each stop on LINE in turn once filled
VALUES are "NAME = VALUE" split by "; ", and so are OUTPUT's lines."""
import json
import os
import re
import sys

PAGE = os.path.join("docs", "editor.md")
DATA = re.compile(r"<!-- (extension|stop|input|console|fill): (.*) -->$")


def configuration(source_folder, kind, program_file):
    """The configuration of type `kind` for the program that program_file is, with
    ${workspaceFolder} replaced; its extension must be recommended. Exits 77 where program_file
    is of another build than the one that the configuration runs (a sanitized build, a debug
    build in a folder of the user's own)."""
    launch_json = os.path.join(source_folder, ".vscode", "launch.json")
    program = os.path.basename(program_file)
    of_kind = [c for c in json.load(open(launch_json, encoding="utf-8"))["configurations"] if c["type"] == kind]
    # One configuration of each kind for each program of the build's list (CMakeLists.txt's
    # PROGRAMS, which the build writes into programs.txt), and none for another.
    listed = os.path.join(os.path.dirname(program_file), "programs.txt")
    if os.path.isfile(listed):
        programs = open(listed, encoding="utf-8").read().split()
        named = sorted({os.path.basename(c["program"]) for c in of_kind})
        if named != sorted(programs):
            print(f"{launch_json} has configurations of type {kind} for {', '.join(named)}, "
                  f"where the programs are {', '.join(programs)}")
            sys.exit(1)
    found = [c for c in of_kind if os.path.basename(c["program"]) == program]
    if len(found) != 1:
        print(f"{launch_json} has {len(found)} configurations of type {kind} for {program}, not one")
        sys.exit(1)
    chosen = json.loads(json.dumps(found[0]).replace("${workspaceFolder}", source_folder))
    built = build_folder(source_folder, chosen.get("preLaunchTask"))
    if os.path.dirname(chosen["program"]) != built:
        print(f"{chosen['name']!r} runs {chosen['program']}, which its task does not build in {built}")
        sys.exit(1)
    recommended(source_folder, kind)
    if os.path.realpath(chosen["program"]) != os.path.realpath(program_file):
        print(f"skipped: {chosen['name']!r} runs {chosen['program']}, of another build than this one")
        sys.exit(77)
    return chosen


def recommended(source_folder, kind):
    """Exits 1 unless .vscode/extensions.json recommends the extension that docs/editor.md names
    for configurations of type `kind`."""
    named = [extension for of, extension in data(source_folder, "extension") if of == kind]
    extensions = json.load(open(os.path.join(source_folder, ".vscode", "extensions.json"), encoding="utf-8"))
    if len(named) != 1 or named[0] not in extensions["recommendations"]:
        print(f".vscode/extensions.json recommends {extensions['recommendations']}, not the extension "
              f"{named} that {PAGE} names for configurations of type {kind}")
        sys.exit(1)


def build_folder(source_folder, label):
    """The folder in which the task of .vscode/tasks.json labelled `label` builds: that of the
    preset which its command builds, from CMakePresets.json."""
    tasks = json.load(open(os.path.join(source_folder, ".vscode", "tasks.json"), encoding="utf-8"))
    task = next((task for task in tasks["tasks"] if task["label"] == label), {"command": ""})
    preset = re.search(r"cmake --build --preset (\S+)", task["command"])
    if preset is None:
        print(f".vscode/tasks.json has no task {label!r} that builds a preset")
        sys.exit(1)
    presets = {p["name"]: p for p in json.load(open(os.path.join(source_folder, "CMakePresets.json"),
                                                   encoding="utf-8"))["configurePresets"]}

    def binary_dir(name):  # the preset's own, else the first that it inherits, as CMake takes it
        inherits = presets[name].get("inherits", [])
        parents = [inherits] if isinstance(inherits, str) else inherits
        return presets[name].get("binaryDir") or next(filter(None, map(binary_dir, parents)), None)
    folder = binary_dir(preset.group(1))
    return folder.replace("${sourceDir}", source_folder).replace("${presetName}", preset.group(1))


def data(source_folder, key):
    """The fields of each comment "<!-- KEY: FIELD | FIELD ... -->" of docs/editor.md, in order."""
    found = [DATA.match(line.strip()) for line in open(os.path.join(source_folder, PAGE), encoding="utf-8")]
    rows = [[field.strip() for field in re.split(r"\s+\|(?=\s|$)", match.group(2))] for match in found
            if match and match.group(1) == key]
    if not rows:
        print(f"{PAGE} has no comment <!-- {key}: ... -->")
        sys.exit(1)
    return rows


def line_of(source_folder, program, text):
    """The source file of the program, and the number of its one line that holds text."""
    source_file = os.path.join(source_folder, "programs", f"{program}.cpp")
    lines = [number for number, content in enumerate(open(source_file, encoding="utf-8"), 1)
             if text in content]
    if len(lines) != 1:
        print(f"{len(lines)} lines of {source_file} hold {text!r}, not one")
        sys.exit(1)
    return source_file, lines[0]


def values(field):
    """{name: value} of a field such as "num = 5; i = 6"."""
    return dict(value.split(" = ", 1) for value in field.split("; ") if value)


def stop(source_folder, program):
    """(function, source file, line, {name: value}) of the program's stop: the line is the one of
    the source that holds the text of the stop's breakpoint."""
    row = next((row for row in data(source_folder, "stop") if row[0] == program), None)
    if row is None:
        print(f"{PAGE} has no comment <!-- stop: {program} | ... -->")
        sys.exit(1)
    return (row[1], *line_of(source_folder, program, row[2]), values(row[3]))


def typed(source_folder, kind):
    """What docs/editor.md has typed in the Debug Console of the extension of configuration type
    `kind`, to fill zerofill's array."""
    return next((text for of, text in data(source_folder, "console") if of == kind), None)


def fill(source_folder, kind):
    """zerofill's fill: (line, what is typed in the Debug Console at the first stop there, the
    {name: value} of each stop there in turn, the first just after the typing)."""
    rows = data(source_folder, "fill")
    line = line_of(source_folder, "zerofill", rows[0][0])[1]
    return line, typed(source_folder, kind), [values(row[1]) for row in rows]


def output(source_folder, program, input_file):
    """What the program writes from its input file, as the page has it; the file must hold what
    the page says that it holds."""
    row = next((row for row in data(source_folder, "input") if row[0] == program), None)
    if row is None:
        print(f"{PAGE} has no comment <!-- input: {program} | ... -->")
        sys.exit(1)
    given = open(input_file, encoding="utf-8").read() if input_file and os.path.isfile(input_file) else None
    if given != (row[1] + "\n" if row[1] else None):
        print(f"{program}'s input file {input_file} holds {given!r}, not the page's {row[1]!r}")
        sys.exit(1)
    return "".join(line + "\n" for line in row[2].split("; ") if line)
