"""Builds a learner's own source file into a program to step through: C by gcc in its default
standard, C++ by g++ in the standard that the programs are built in; unoptimised, with debug
information and the programs' warnings, which are shown and never fatal. A program is built again
whenever its file, a header of the learner's own that it includes, or the command would differ
from those it was built from, and kept otherwise; or the compiler's messages are passed on and
the first error is said in one line."""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys

# As CMakeLists.txt builds the programs (CMAKE_CXX_STANDARD, build-options' warnings).
CXX_STANDARD = "c++17"
WARNINGS = ("-Wall", "-Wextra", "-Wpedantic", "-Wconversion", "-Wshadow")
# Each kind of file, its compiler (a Debian package of the same name) and what it adds: C's
# mathematics library, which a C program that calls sqrt must name and g++ links by itself.
LANGUAGES = {".c": ("gcc", [], ["-lm"]), ".cpp": ("g++", [f"-std={CXX_STANDARD}"], [])}
C_LIBRARY_HEADERS = "/usr/include/stdio.h"  # Debian's libc6-dev, without which nothing compiles
ERROR = re.compile(r"^(.*?):(\d+):(?:\d+:)? (?:fatal )?error: (.*)$")
LINK_ERROR = re.compile(r"^(.*?):(\d+):(?: \(.*?\):)? (undefined reference to .*)$")
COLOURS = re.compile(r"\x1b\[[0-9;]*[mK]")


class NotBuilt(Exception):
    """The file gives no program; the message says why, in a line."""


def is_source(argument):
    return os.path.splitext(argument)[1] in LANGUAGES


def folder_name(source_file):
    """A folder of the file's own: its name, readable, and a hash of its real path, so that two files
    of one name in two folders never share one."""
    real = os.path.realpath(source_file)
    readable = re.sub(r"[^A-Za-z0-9_+.-]", "_", os.path.basename(real))[:60]
    return readable + "-" + hashlib.sha256(os.fsencode(real)).hexdigest()[:8]


def built(source_file, folder):
    """The program built from the file into folder, which is made where it is not there: built anew
    where it would differ from the one there. source_file is as the learner named it, which the
    compiler's messages repeat."""
    compiler, options, libraries = LANGUAGES[os.path.splitext(source_file)[1]]
    if shutil.which(compiler) is None:
        raise NotBuilt(f"{compiler} is not installed (Debian's package {compiler}), which builds the file")
    os.makedirs(folder, exist_ok=True)
    program = os.path.join(folder, os.path.splitext(os.path.basename(source_file))[0])
    stamp_file, dependencies = program + ".built", program + ".d"
    command = [shutil.which(compiler), *options, "-g", "-O0", *WARNINGS, source_file, *libraries]
    if os.access(program, os.X_OK) and stamp(command, dependencies) == read(stamp_file):
        # Kept, as the file is: a copy of it touched since may not make the program look older.
        if os.path.getmtime(source_file) > os.path.getmtime(program):
            os.utime(program)
        return program
    source_hash = digest(source_file)  # before the compiler reads it: an edit meanwhile builds anew
    partial = f"{program}.{os.getpid()}"  # a run at the same time never runs a half-written one
    colour = "-fdiagnostics-color=always" if sys.stderr.isatty() else "-fdiagnostics-color=never"
    try:
        compiled = subprocess.run([command[0], colour, "-MMD", "-MF", partial + ".d", "-o", partial, *command[1:]],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        sys.stderr.buffer.write(compiled.stdout)  # the compiler's own messages, as it gives them
        sys.stderr.flush()
        if compiled.returncode != 0:
            raise NotBuilt(f"{source_file} does not compile: {first_error(compiled.stdout, source_file)}")
        os.replace(partial + ".d", dependencies)
        made = stamp(command, dependencies)
        made["files"][os.path.abspath(source_file)] = source_hash
        os.replace(partial, program)
        with open(partial + ".built", "w", encoding="utf-8") as written:
            json.dump(made, written)
        os.replace(partial + ".built", stamp_file)
    finally:
        for leftover in (partial, partial + ".d", partial + ".built"):
            if os.path.exists(leftover):
                os.remove(leftover)
    return program


def stamp(command, dependencies):
    """What a program is built from: the command, and each file of the learner's own that it read
    (the compiler's list of them, which leaves the system's headers out), with a hash of its bytes."""
    try:
        listed = open(dependencies, encoding="utf-8", errors="surrogateescape").read()
    except OSError:
        return {"command": command, "files": None}
    # make's rule: "PROGRAM: FILE FILE …", lines joined by \, a blank in a name as "\ ".
    files = re.findall(r"(?:\\.|[^\s\\])+", listed.replace("\\\n", " ").split(": ", 1)[-1])
    names = [os.path.abspath(re.sub(r"\\(.)", r"\1", name)) for name in files]
    return {"command": command, "files": {name: digest(name) for name in names}}


def digest(file):
    try:
        return hashlib.sha256(open(file, "rb").read()).hexdigest()
    except OSError:
        return None


def read(stamp_file):
    try:
        return json.load(open(stamp_file, encoding="utf-8"))
    except (OSError, ValueError):
        return None


def first_error(messages, source_file):
    """The compiler's first error, where it is and what it says, and the package to install where
    one is missing."""
    lines = COLOURS.sub("", messages.decode("utf-8", "replace")).splitlines()
    found = None
    for line in lines:
        error = ERROR.match(line) or LINK_ERROR.match(line)
        if error:
            place = f"line {error.group(2)}"
            if os.path.abspath(error.group(1)) != os.path.abspath(source_file):
                place = f"{error.group(1)}, {place}"
            found = f"{place}: {error.group(3)}"
            break
        if "undefined reference to " in line:  # where the linker knows no line: main not there
            found = line[line.index("undefined reference to "):]
            break
        if line.startswith("/usr/bin/ld: ") and "in function" not in line:
            found = line.removeprefix("/usr/bin/ld: ")
            break
    if found is None:
        found = next((line for line in lines if "error" in line), "the compiler ended with an error")
    if not os.path.exists(C_LIBRARY_HEADERS):
        found += "; install Debian's package libc6-dev, the C library's headers"
    return found
