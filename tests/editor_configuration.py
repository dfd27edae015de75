"""What the editor checks (dap-check, mi-check) share: the configuration of .vscode/launch.json
that runs a build's program, and the stop that docs/editor.md shows for it, where a learner's
breakpoint is and the values that the Variables view shows there."""
import json
import os
import re
import sys


def configuration(source_folder, kind, program_file):
    """The configuration of type `kind` for the program that program_file is, with
    ${workspaceFolder} replaced. Exits 77 where program_file is of another build than the one that
    the configuration runs (a sanitized build, a debug build in a folder of the user's own)."""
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
    if os.path.realpath(chosen["program"]) != os.path.realpath(program_file):
        print(f"skipped: {chosen['name']!r} runs {chosen['program']}, of another build than this one")
        sys.exit(77)
    return chosen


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


def stop(source_folder, program):
    """(function, source file, line, {name: value}) of the program's row in docs/editor.md's table
    of stops: the line is the one of the source that holds the text of the row's breakpoint."""
    page = os.path.join(source_folder, "docs", "editor.md")
    for row in open(page, encoding="utf-8"):
        cells = [re.findall(r"`([^`]+)`", cell) for cell in row.strip().strip("|").split(" | ")]
        if len(cells) == 4 and cells[0] == [program]:
            break
    else:
        print(f"{page} has no row for {program} in its table of stops")
        sys.exit(1)
    function, text, values = cells[1][0], cells[2][0], cells[3]
    source_file = os.path.join(source_folder, "programs", f"{program}.cpp")
    lines = [number for number, content in enumerate(open(source_file, encoding="utf-8"), 1)
             if text in content]
    if len(lines) != 1:
        print(f"{len(lines)} lines of {source_file} hold {text!r}, not one")
        sys.exit(1)
    return function, source_file, lines[0], dict(value.split(" = ", 1) for value in values)
