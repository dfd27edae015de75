"""What the editor checks (dap-check, mi-check) share: the configuration of .vscode/launch.json
that runs a build's program, and the stops that docs/editor.md shows for it, where a learner's
breakpoint is, what is typed in the Debug Console there, and the values that the Variables view
shows."""
import json
import os
import re
import sys

# Each extension's configuration type, and its name in docs/editor.md.
EXTENSIONS = {"cppdbg": "C/C++", "lldb": "CodeLLDB", "lldb-dap": "LLDB DAP"}


def configuration(source_folder, kind, program_file):
    """The configuration of type `kind` for the program that program_file is, with
    ${workspaceFolder} replaced; its extension must be recommended. Exits 77 where program_file
    is of another build than the one that the configuration runs (a sanitized build, a debug
    build in a folder of the user's own)."""
    launch_json = os.path.join(source_folder, ".vscode", "launch.json")
    program = os.path.basename(program_file)
    found = [c for c in json.load(open(launch_json, encoding="utf-8"))["configurations"]
             if c["type"] == kind and os.path.basename(c["program"]) == program]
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
    _, rows = table(source_folder, "its configurations")
    named = next((code(row[0]) for row in rows if re.split(r",| \(", row[0])[0] == EXTENSIONS[kind]), [])
    extensions = json.load(open(os.path.join(source_folder, ".vscode", "extensions.json"), encoding="utf-8"))
    if len(named) != 1 or named[0] not in extensions["recommendations"]:
        print(f".vscode/extensions.json recommends {extensions['recommendations']}, not the extension "
              f"{named} that docs/editor.md names for {EXTENSIONS[kind]}")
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


def code(cell):
    """The code spans of a table cell, as Markdown reads them: `x`, or `` `x `` where the code
    holds a backtick."""
    spans = re.findall(r"(?<!`)(`+)(?!`)(.+?)(?<!`)\1(?!`)", cell)
    return [text[1:-1] if len(text) > 2 and text[0] == text[-1] == " " else text for _, text in spans]


def table(source_folder, heading):
    """The heading cells and the rows of the table in docs/editor.md whose heading row holds
    `heading`, each row a list of its cells' texts."""
    page = os.path.join(source_folder, "docs", "editor.md")
    headings, rows = None, []
    for text in open(page, encoding="utf-8"):
        cells = [cell.strip() for cell in text.strip().strip("|").split(" | ")]
        if not text.startswith("|"):
            if headings is not None:
                break
        elif headings is None and heading in text:
            headings = cells
        elif headings is not None and not text.startswith("| ---"):
            rows.append(cells)
    if headings is None:
        print(f"{page} has no table headed {heading!r}")
        sys.exit(1)
    return headings, rows


def line_of(source_folder, program, text):
    """The source file of the program, and the number of its one line that holds text."""
    source_file = os.path.join(source_folder, "programs", f"{program}.cpp")
    lines = [number for number, content in enumerate(open(source_file, encoding="utf-8"), 1)
             if text in content]
    if len(lines) != 1:
        print(f"{len(lines)} lines of {source_file} hold {text!r}, not one")
        sys.exit(1)
    return source_file, lines[0]


def values(cell):
    """{name: value} of a cell such as `num = 5`, `i = 6`."""
    return dict(value.split(" = ", 1) for value in code(cell))


def stop(source_folder, program):
    """(function, source file, line, {name: value}) of the program's row in the table of stops:
    the line is the one of the source that holds the text of the row's breakpoint."""
    _, rows = table(source_folder, "the breakpoint's line")
    row = next((row for row in rows if code(row[0]) == [program]), None)
    if row is None:
        print(f"docs/editor.md has no row for {program} in its table of stops")
        sys.exit(1)
    return (code(row[1])[0], *line_of(source_folder, program, code(row[2])[0]), values(row[3]))


def typed(source_folder, kind):
    """What docs/editor.md has typed in the Debug Console of the extension of configuration type
    `kind`, to fill zerofill's array."""
    _, rows = table(source_folder, "typed in the Debug Console")
    return next((code(row[1])[0] for row in rows if row[0] == EXTENSIONS[kind]), None)


def fill(source_folder, kind):
    """zerofill's fill: (line, what is typed in the Debug Console at the first stop there, the
    {name: value} of each stop there in turn, the first just after the typing)."""
    headings, rows = table(source_folder, "at the stop on")
    line = line_of(source_folder, "zerofill", code(headings[0])[0])[1]
    return line, typed(source_folder, kind), [values(row[1]) for row in rows]


def output(source_folder, program, input_file):
    """What the program writes from its input file, as the table of input and output has it; the
    file must hold what that table says it holds."""
    _, rows = table(source_folder, "its input file")
    row = next((row for row in rows if code(row[0]) == [program]), None)
    if row is None:
        print(f"docs/editor.md has no row for {program} in its table of input and output")
        sys.exit(1)
    given = open(input_file, encoding="utf-8").read() if input_file and os.path.isfile(input_file) else None
    if given != (code(row[1])[0] + "\n" if code(row[1]) else None):
        print(f"{program}'s input file {input_file} holds {given!r}, not the page's {row[1]}")
        sys.exit(1)
    return "".join(line + "\n" for line in code(row[2]))
