#!/usr/bin/env python3
"""Checks what the documents say of the program list as a whole, which no walk-through runs:
    documents_check.py SOURCE_FOLDER PROGRAMS_FILE
PROGRAMS_FILE is the build's programs.txt, the list that CMakeLists.txt holds, a name a line.
- Each program has a walk-through in gdb and one in lldb (a block that starts "$ gdb -q
  build/debug/NAME" or "$ lldb build/clang-debug/NAME", in the README or docs/) and pictures of its
  steps (a comment "<!-- steps: NAME ... -->"), which the other tests then run.
- Where a text lists the programs, it lists them all: a run of three or more of their names (a
  sentence's "parrot, debug and zerofill", or lines that each begin with one, such as a table or
  a list), a count of them in words ("the three programs"), and each manual page's SEE ALSO, which
  names every other program.
- The editor's task that draws the steps offers every program (.vscode/tasks.json's pick).
- No line of a program is named by its number in prose, where nothing would change it once the
  line moves: prose names it by its text. The numbers in walk-throughs, pictures and the
  comments above them are recorded (tools/documents).
- docs/steps.md's paragraph of the bounds, between its comments "<!-- the bounds: ... -->" and
  "<!-- end of the bounds -->", says what tools/steps_bounds.py's sentences() says, which
  tools/documents writes there."""
import glob
import json
import os
import re
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source folder
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))
import steps_bounds  # noqa: E402
import steps_runs  # noqa: E402

source_folder, programs_file = sys.argv[1:3]
programs = open(programs_file, encoding="utf-8").read().split()
os.chdir(source_folder)
documents = ["README.md"] + sorted(glob.glob("docs/*.md"))
texts = documents + ["CONTRIBUTING.md", "NEWS", "CMakeLists.txt", "packaging/README-Windows.txt", "debian/README.Debian",
                     "debian/control"] + sorted(glob.glob("man/*.1"))
texts = [text for text in texts if os.path.exists(text)]  # Debian's orig tarball has no debian/
failed = []

# Each program's walk-throughs and pictures.
shown = "\n".join(open(document, encoding="utf-8").read() for document in documents)
pictured = {program for program, _ in steps_runs.runs(documents)}
for program in programs:
    for what, pattern in (("walk-through in gdb", rf"^\$ gdb -q build/debug/{program}\b"),
                          ("walk-through in lldb", rf"^\$ lldb build/clang-debug/{program}\b")):
        if not re.search(pattern, shown, re.M):
            failed.append(f"{program}: no {what} in README.md or docs/*.md, a line that begins "
                          f"'{pattern[1:-2]}'".replace("\\", ""))
    if program not in pictured:
        failed.append(f"{program}: no pictures of its steps in README.md or docs/*.md, a comment "
                      f"'<!-- steps: {program} [INPUT...] | STEP -->' above an image")

# A name of a program, as the texts write it: in backticks, in a manual page's bold, with a path,
# .exe, .cpp, the section or Debian's -array.
name = (r"`?(?:[\w./\\-]*[/\\])?`?(?:\\f[BI])?(%s)(?:\.exe|\.cpp|\.1|-array|\(1\))?(?:\\fR)?`?"
        % "|".join(map(re.escape, programs)))
in_a_sentence = re.compile(name + r"(?:(?:,? and |,? or |, )" + name + r"){2,}")
starting_a_line = re.compile(r"(\s*)(?:[-*] |\$ \w+ |\.BR? )?" + name + r"\b")
counts = {2: "two", 3: "three", 4: "four", 5: "five", 6: "six", 7: "seven", 8: "eight", 9: "nine", 10: "ten"}
count = re.compile(r"\b(%s)\b(?:[ -][a-z+]+){0,3}? (?:programs|commands|`?\.exe\b)" % "|".join(counts.values()), re.I)
for text in texts:
    lines = open(text, encoding="utf-8").read().split("\n")
    for number, line in enumerate(lines, 1):
        for listed in in_a_sentence.finditer(line):
            names = set(re.findall(name, listed.group(0)))
            if names != set(programs):
                failed.append(f"{text}:{number}: '{listed.group(0)}' lists {len(names)} of the {len(programs)} "
                              f"programs ({', '.join(programs)})")
        for said in count.finditer(line):
            if said.group(1).lower() != counts.get(len(programs)):
                failed.append(f"{text}:{number}: '{said.group(0)}', where the programs are {len(programs)}")
    # Lines that each begin with a program's name, three or more in a row: a table of them. A line
    # indented deeper than the first continues the entry above it.
    run, indent = [], ""
    for number, line in enumerate(lines + [""], 1):
        begun = starting_a_line.match(line)
        if begun and begun.group(2) not in [program for _, program in run]:
            run.append((number, begun.group(2)))
            indent = begun.group(1) if len(run) == 1 else indent
            continue
        if run and not begun and line.strip() and line.startswith(indent + " "):
            continue
        if len(run) >= 3 and {program for _, program in run} != set(programs):
            failed.append(f"{text}:{run[0][0]}-{run[-1][0]}: lines for {len(run)} of the {len(programs)} programs")
        run = [(number, begun.group(2))] if begun else []
        indent = begun.group(1) if begun else ""

# Each manual page's SEE ALSO names every other program.
for program in programs:
    if not os.path.exists(f"man/{program}.1"):
        failed.append(f"{program}: no manual page, man/{program}.1")
        continue
    page = open(f"man/{program}.1", encoding="utf-8").read()
    see_also = re.search(r'^\.SH "?SEE ALSO"?\n((?:.*\n?)*?)(?=^\.SH|\Z)', page, re.M)
    named = set(re.findall(r"^\.BR (\S+) \(1\)", see_also.group(1), re.M)) if see_also else set()
    if named != set(programs) - {program}:
        failed.append(f"man/{program}.1: its SEE ALSO names {', '.join(sorted(named)) or 'nothing'}, not every other "
                      f"program ({', '.join(p for p in programs if p != program)})")

# Line numbers in prose: outside fenced and indented blocks, comments, code spans and quotations.
for document in [text for text in documents + ["packaging/README-Windows.txt", "debian/README.Debian"]
                 if os.path.exists(text)]:
    fenced = False
    for number, line in enumerate(open(document, encoding="utf-8").read().split("\n"), 1):
        if line.startswith("```"):
            fenced = not fenced
        if fenced or line.startswith(("    ", "  ", "<!--")) and not line.startswith("!["):
            continue
        prose = re.sub(r"`[^`]*`|\"[^\"]*\"|“[^”]*”|\([^)]*\"[^)]*\)", "", line)
        for said in re.finditer(r"\b[Ll]ines? \d+\b", prose):
            failed.append(f"{document}:{number}: '{said.group(0)}': name the line by its text, which a moved "
                          "line leaves true")

# The editor's pick of a program, in .vscode/tasks.json, offers every program of the list.
for choice in json.load(open(".vscode/tasks.json", encoding="utf-8")).get("inputs", []):
    if choice.get("type") == "pickString" and sorted(choice["options"]) != sorted(programs):
        failed.append(f".vscode/tasks.json: its pick '{choice['id']}' offers {', '.join(choice['options'])}, "
                      f"where the programs are {', '.join(programs)}")

# The bounds, as tools/steps_bounds.py states them, in the words that tools/documents wrote.
bounds = re.search(r"^<!-- the bounds: .*-->\n((?:.*\n)*?)<!-- end of the bounds -->$",
                   open("docs/steps.md", encoding="utf-8").read(), re.M)
if bounds is None or bounds.group(1).split() != steps_bounds.sentences().split():
    failed.append("docs/steps.md: its paragraph of the bounds, between <!-- the bounds: … --> and <!-- end of the bounds "
                  "-->, is not what tools/steps_bounds.py states; this writes it anew:\n    tools/documents docs/steps.md")

if failed:
    print("\n".join(failed))
    sys.exit(1)
print(f"the documents name each of the {len(programs)} programs ({', '.join(programs)}) where they list them, "
      "each has its walk-throughs and pictures, no prose names a line by its number, and docs/steps.md states the bounds "
      "as tools/steps_bounds.py does")
