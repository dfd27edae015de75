"""Steps through a program of the README's build (build/debug), or a file of your own, in gdb,
with the input given, and writes a page that shows each step: the source with the line about to
run, the call stack with each frame's locals, what a pointer points to, the output so far and how
much of the input has been read.
    tools/steps PROGRAM [INPUT...]
    tools/steps FILE.c|FILE.cpp [INPUT...]
The input is the arguments, joined by blanks, and a line end (none without arguments): for
example tools/steps debug 5, tools/steps parrot 42 hello, tools/steps zerofill. The page,
build/debug/PROGRAM-INPUT.html, and its trace (the same name, .json) are written into the build
folder, and the page's path is printed. A file of your own, C or C++, is built first, by gcc or
g++, unoptimised and with debug information, its warnings shown (tools/steps_compile.py), and run
in the folder that holds it; the program and the page go into a folder of the file's own,
build/steps/FILE-HASH/, the page named FILE-INPUT.html after the file's name without .c or .cpp.
A file that does not compile gets the compiler's messages and then one line. The page opens from
file:// in any browser, with nothing loaded from elsewhere. INPUT is the arguments joined by -, as in parrot-42-hello.html, where that
names this input alone. Where it does not (an argument holds a character other than A-Z, a-z,
0-9, _, + and ., the name is over 60 characters, or it ends in - and 8 hexadecimal digits), each
character other than those and - is _, the name is cut at 60 characters, and - and 8 hexadecimal
digits of the input's SHA-256 follow: tools/steps parrot 1 'a b' writes parrot-1-a_b-075042c3.html.
So two inputs never share a file, and runs at the same time each write whole files. A failure is
said in one line on standard error, with nothing on standard output, and status 1.
Installed with Debian's package, as parrot-debug-zerofill-steps, it steps through the installed
programs to step through instead, and writes the page and its trace into the current folder,
never one under /usr: STEPS_PROGRAMS names their folder and STEPS_SOURCES the folder that holds
their sources, as that command sets them; a file of your own is built into a folder of the user's
cache ($XDG_CACHE_HOME, else ~/.cache, then parrot-debug-zerofill/FILE-HASH/). The .zip for
Windows gets its pages the same way, from its debug build's NAME.exe, which gdbserver.exe runs
under Wine."""
import os
import re
import signal
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source folder: steps_bytecode says where
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import steps_bytecode  # noqa: E402,F401
import steps_compile  # noqa: E402
import steps_draw  # noqa: E402
import steps_run  # noqa: E402
import steps_runs  # noqa: E402

SOURCE_FOLDER = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
BUILD = "build/debug"
HOW_TO_BUILD = "cmake --preset debug && cmake --build --preset debug"
INSTALLED_PROGRAMS = os.environ.get("STEPS_PROGRAMS")  # set by the installed command alone
INSTALLED_SOURCES = os.environ.get("STEPS_SOURCES")
NAME = "parrot-debug-zerofill-steps" if INSTALLED_PROGRAMS else "steps"


def fail(message):
    print(f"{NAME}: {message}", file=sys.stderr)
    sys.exit(1)


def main(arguments):
    if arguments[:1] in (["-h"], ["--help"]):
        print(__doc__)
        sys.exit(0)
    if not arguments or arguments[0].startswith("-"):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    program, words = arguments[0], arguments[1:]
    if steps_compile.is_source(program):
        program_file, source_file, build, cwd = own(program)
        print(written(program_file, source_file, build, words, cwd))
        return
    program_file, source_file, build = installed(program) if INSTALLED_PROGRAMS else built(program)
    print(written(program_file, source_file, build, words))


def own(source):
    """A file of the learner's own, built: the program, its source, the folder for its page, and the
    folder that it runs in, the file's, where its data files are. From a clone the program and its
    page go into a folder of the file's own under build/; installed, the program into one in the
    user's cache and the page into the current folder."""
    if not os.path.isfile(source):
        fail(f"{source}: {'Is a directory' if os.path.isdir(source) else 'No such file or directory'}")
    folder = steps_compile.folder_name(source)
    if INSTALLED_PROGRAMS:
        build = current_folder()
        cache = os.environ.get("XDG_CACHE_HOME", "")
        if not os.path.isabs(cache):  # as the XDG base directories say of a relative one
            cache = os.path.join(os.path.expanduser("~"), ".cache")
        programs = os.path.join(cache, "parrot-debug-zerofill", folder)
    else:
        build = programs = os.path.join(SOURCE_FOLDER, "build", "steps", folder)
    try:
        program_file = steps_compile.built(source, programs)
    except steps_compile.NotBuilt as failure:
        steps_run.go_on()  # a Ctrl-C ends the compiler too, which is not the file's fault
        fail(str(failure))
    steps_run.go_on()
    return program_file, os.path.abspath(source), build, os.path.dirname(os.path.abspath(source))


def current_folder():
    """The current folder, for a page: where the learner is, as a file of theirs; never one among
    the package's."""
    build = os.getcwd()
    if build == "/usr" or build.startswith("/usr/"):
        fail(f"will not write into {build}: run it in a folder of your own, such as your home")
    return build


def installed(program):
    """An installed program to step through, its source, and the folder for its page: the current one,
    where the learner is, as a file of theirs; never one among the package's."""
    # Those installed there, from the list: each a program (a Windows one's NAME.exe) with a source.
    known = sorted(name.removesuffix(".exe") for name in os.listdir(INSTALLED_PROGRAMS)
                   if os.path.isfile(os.path.join(INSTALLED_SOURCES, "programs", name.removesuffix(".exe") + ".cpp"))
                   and os.access(os.path.join(INSTALLED_PROGRAMS, name), os.X_OK))
    if program not in known:
        fail(f"there is no program '{program}': the programs are {', '.join(known)}; or give a file, NAME.c or NAME.cpp")
    build = current_folder()
    program_file = os.path.join(INSTALLED_PROGRAMS, program)
    if not os.path.exists(program_file) and os.path.exists(program_file + ".exe"):
        program_file += ".exe"
    if not os.access(program_file, os.X_OK):
        fail(f"{program_file} is not installed: reinstall the package parrot-debug-zerofill")
    return program_file, os.path.join(INSTALLED_SOURCES, "programs", program + ".cpp"), build


def built(program):
    """A program of the README's build, its source, and the build folder, which its page goes into."""
    known = steps_run.programs(SOURCE_FOLDER)
    if program not in known:
        fail(f"there is no program '{program}': the programs are {', '.join(known)}; or give a file, NAME.c or NAME.cpp")
    build = os.path.join(SOURCE_FOLDER, BUILD)
    program_file = os.path.join(build, program)
    if not os.access(program_file, os.X_OK):
        fail(f"{BUILD}/{program} is not built; build it in the source folder: {HOW_TO_BUILD}")
    cache = os.path.join(build, "CMakeCache.txt")
    build_type = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", open(cache, errors="replace").read(), re.M) \
        if os.path.exists(cache) else None
    if build_type is None or build_type.group(1) != "Debug":
        fail(f"{BUILD} is not the unoptimised Debug build; build it in the source folder: {HOW_TO_BUILD}")
    return program_file, os.path.join(SOURCE_FOLDER, "programs", program + ".cpp"), build


def written(program_file, source_file, build, words, cwd=None):
    """Records the run, draws its page, writes both into build; returns the page's path. The program
    runs in the folder cwd, where given."""
    input_bytes = steps_runs.input_bytes(words)
    name = steps_runs.file_name(os.path.basename(program_file).removesuffix(".exe"), words)
    page_file = os.path.join(build, name + ".html")
    # Written under a name of this run's own and renamed into place, so that runs at the same time
    # never leave a file half written. The page's file is opened before the run, which takes a
    # while, so that a folder that cannot be written is said at once.
    temporary = os.path.join(build, f".{name}.{os.getpid()}")
    try:
        page = open(temporary + ".html", "w", encoding="utf-8")
    except OSError as failure:
        fail(f"cannot write in {shown(build)}: {failure.strerror}")
    try:
        with page:
            drawing = steps_draw.Drawing(os.path.basename(program_file), input_bytes)
            page.write(drawing.page(recorded(program_file, source_file, input_bytes, temporary + ".json", drawing, cwd)))
        steps_run.go_on()
        os.replace(temporary + ".json", os.path.join(build, name + ".json"))
        os.replace(temporary + ".html", page_file)
    finally:
        for leftover in (temporary + ".json", temporary + ".html", temporary + ".json.points"):
            if os.path.exists(leftover):
                os.remove(leftover)
    return page_file


def shown(folder):
    """A folder as a message names it: one of the clone's from the clone."""
    inside = os.path.relpath(folder, SOURCE_FOLDER)
    return folder if INSTALLED_PROGRAMS or inside.startswith("..") else inside


def recorded(program_file, source_file, input_bytes, trace_file, drawing, cwd):
    """The run's trace, its steps drawn as they come; or the failure said in one line."""
    try:
        return steps_run.record(program_file, source_file, input_bytes, trace_file, drawing.add, cwd)
    except steps_run.BuildRefused as failure:
        if INSTALLED_PROGRAMS or cwd is not None:
            fail(f"{program_file} {failure}")
        fail(f"{BUILD}/{os.path.basename(program_file)} {failure}; build it in the source folder: {HOW_TO_BUILD}")
    except steps_run.NotRecorded as failure:
        fail(str(failure))
    except subprocess.TimeoutExpired as failure:
        fail(f"gdb did not end within {failure.timeout} seconds")


steps_run.end_on(signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
try:
    main(sys.argv[1:])
    # Done: the run's points and pictures, a great many objects, are not freed one by one on the
    # way out, which takes a tenth of a second of a long run.
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(0)
except OSError as failure:  # a file that cannot be read or written: said as cp or cat says it
    fail(f"{failure.filename}: {failure.strerror}" if failure.filename else failure.strerror)
except steps_run.Interrupted as failure:
    number = failure.args[0]
    print(f"{NAME}: interrupted by {signal.Signals(number).name}; nothing written", file=sys.stderr)
    sys.exit(128 + number)
