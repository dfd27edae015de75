"""Records a program's steps: runs gdb on it with tools/steps_record.py, which writes the trace."""
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

import steps_trace
import steps_wine

RECORDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "steps_record.py")


class NotRecorded(Exception):
    pass


class BuildRefused(NotRecorded):
    """The program is not one that steps as its source reads: what is wrong with its build."""


class Interrupted(Exception):
    """A signal that ends the run, raised where the run checks for one (go_on), so that each file
    and folder that it has begun goes, and gdb and the program end."""


ENDINGS = []  # the signals that have come, of those that end_on names


def end_on(*numbers):
    """Ends the run on each of the signals that is not ignored (as nohup ignores SIGHUP). The handler
    only notes it: an exception raised wherever Python was when the signal came may leave the
    standard library half done, such as subprocess's lock on waiting for gdb taken and never given
    back, which the wait at the end would then hang on."""
    for number in numbers:
        if signal.getsignal(number) != signal.SIG_IGN:
            signal.signal(number, lambda number, frame: ENDINGS.append(number))


def go_on():
    """Raises Interrupted where a signal of end_on's has come."""
    if ENDINGS:
        raise Interrupted(ENDINGS[0])


def programs(source_folder):
    """The programs, as CMakeLists.txt lists them (its one line set(PROGRAMS ...)), a build or not."""
    listed = re.search(r"^set\(PROGRAMS ([a-z0-9 -]*)\)$", open(os.path.join(source_folder, "CMakeLists.txt"),
                                                               encoding="utf-8").read(), re.M)
    return listed.group(1).split() if listed else []


def record(program_file, source_file, input_bytes, trace_file, on_point=None, cwd=None):
    """Steps through the program on the input (bytes), writes the trace to trace_file and returns it;
    on_point, where given, is handed each point as the recorder makes it, while it goes on. The
    program runs in the folder cwd, where given."""
    refuse_unfit(program_file, source_file)
    if os.path.exists(trace_file):
        os.remove(trace_file)
    with Session(program_file, source_file, input_bytes, cwd) as session:
        gdb = session.start(RECORDER, "record({}, {}, {}, {}, {}, {})".format(*map(repr, (
            session.program, os.path.abspath(source_file), input_bytes, os.path.abspath(trace_file), session.folder,
            session.remote))))
        followed = follow(gdb, trace_file + ".points", on_point)
        said = session.said()
        refused = os.path.join(session.folder, "refused")
        if os.path.exists(refused):
            raise BuildRefused(open(refused, encoding="utf-8").read().strip())
    if gdb.returncode != 0 or not os.path.exists(trace_file) or any("Traceback" in line or "Error" in line for line in said):
        raise NotRecorded("gdb could not step through the program: " + (" / ".join(said[-3:]) or "no trace written"))
    if followed is None:
        return json.load(open(trace_file, encoding="utf-8"))
    # The trace holds the points followed, not a copy of them: its first line is its head.
    with open(trace_file, encoding="utf-8") as trace:
        head = json.loads(trace.readline().removesuffix(',"trace":[\n') + "}")
    return dict(head, trace=followed)


def refuse_unfit(program_file, source_file):
    if shutil.which("gdb") is None:
        raise NotRecorded("gdb is not installed (Debian's package gdb)")
    if program_file.endswith(".exe"):
        package = steps_wine.lacking()
        if package:
            raise NotRecorded(f"{package} is not installed (Debian's package {package}), which a Windows program needs")
    if os.path.getmtime(source_file) > os.path.getmtime(program_file):
        raise BuildRefused(f"is older than {os.path.basename(os.path.dirname(source_file))}/"
                           f"{os.path.basename(source_file)}")


class Session:
    """gdb on the program, as every run of it is recorded: the same wherever it starts from. The
    program is run as FOLDER/NAME, FOLDER of one length (/tmp/steps-XXXXXXXX), with an empty
    environment, its stack limit fixed and its addresses not laid out at random; so the addresses
    and the leftovers on its stack, which the length of its path and of each variable move, are the
    same from one folder, shell or machine to the next. A Windows program (NAME.exe) is run by
    Debian's gdbserver.exe under Wine, as tools/wine-gdb runs it, and gdb drives it there: its
    frames, addresses, stops and output are its own. FOLDER/stdin is the input; FOLDER goes at the
    end, and the server and gdb with it. The program runs in FOLDER, or in the folder cwd where
    that is given (a learner's file, in its own folder, which holds the files that it opens): the
    folder that a program runs in moves nothing on its stack."""

    def __init__(self, program_file, source_file, input_bytes, cwd=None):
        self.program_file, self.source_file, self.input_bytes = program_file, source_file, input_bytes
        self.server, self.remote, self.gdb = None, None, None
        self.options = ["-iex", f"set cwd {cwd}"] if cwd else []

    def __enter__(self):
        self.temporary = tempfile.TemporaryDirectory(prefix="steps-", dir="/tmp" if os.access("/tmp", os.W_OK) else None)
        self.folder = self.temporary.name
        try:
            # No debug information of the C library, so that a step goes over its functions as it
            # goes over a line, and none fetched from the network.
            os.mkdir(os.path.join(self.folder, "no-debug-information"))
            self.program = os.path.join(self.folder, os.path.basename(self.program_file))
            os.symlink(os.path.abspath(self.program_file), self.program)
            self.environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "SHELL": "/bin/sh", "LC_ALL": "C.UTF-8"}
            open(os.path.join(self.folder, "stdin"), "wb").write(self.input_bytes)
            if self.program_file.endswith(".exe"):
                self.start_server()
        except BaseException:
            self.temporary.cleanup()
            raise
        return self

    def start_server(self):
        # gdbserver and Wine find their configuration and server as the caller's Wine does.
        wine = dict(self.environment, HOME=os.environ.get("HOME", "/"),
                    **{name: os.environ[name] for name in ("WINEPREFIX", "WINESERVER") if name in os.environ})
        folder = self.folder
        with open(os.path.join(folder, "stdin"), "rb") as stdin, open(os.path.join(folder, "stdout"), "wb") as stdout:
            try:
                self.server, self.remote = steps_wine.start(folder, self.program, stdin, stdout,
                                                            os.path.join(folder, "stderr"), wine, cwd=folder)
            except steps_wine.NotStarted as failure:
                raise NotRecorded(str(failure))
        # The Windows build names its sources relative to the source folder; quoted, since gdb
        # splits the folders of directory at blanks.
        sources = os.path.dirname(os.path.dirname(os.path.abspath(self.source_file)))
        self.options += ["-iex", 'directory "{}"'.format(sources.replace("\\", "\\\\").replace('"', '\\"'))]

    def start(self, script, call):
        """gdb, started on the program with the script loaded and the Python call made."""
        empty = os.path.join(self.folder, "no-debug-information")
        with open(os.path.join(self.folder, "gdb-said"), "wb") as said:
            self.gdb = subprocess.Popen(
                ["gdb", "-nx", "-batch", "-iex", f"set debug-file-directory {empty}", "-iex", "set debuginfod enabled off",
                 "-iex", "set auto-load off", *self.options, "-x", script, "-ex", f"python {call}", self.program],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=said, env=self.environment, cwd=self.folder,
                start_new_session=True)  # a terminal's Ctrl-C is the caller's to handle: see __exit__
        return self.gdb

    def said(self):
        """What gdb said on its standard error, its lines that are not blank."""
        text = open(os.path.join(self.folder, "gdb-said"), encoding="utf-8", errors="replace").read()
        return [line for line in text.splitlines() if line.strip()]

    def __exit__(self, *failure):
        """Ends gdb where it has not ended, and the program first: gdb runs it in a process group
        of its own, which gdb's end would leave running, and gdb may wait on it before it quits."""
        try:
            if self.gdb is not None and self.gdb.poll() is None:
                self.end_program()
                self.gdb.terminate()
                try:
                    self.gdb.wait(timeout=QUIT_SECONDS)
                except subprocess.TimeoutExpired:
                    self.gdb.kill()
                    self.gdb.wait()
        finally:
            if self.server is not None:
                steps_wine.stop(self.server)
            self.temporary.cleanup()


    def end_program(self):
        try:
            pid = int(open(os.path.join(self.folder, "pid"), encoding="utf-8").read())
            # The program still, not a process that has taken its number since.
            if os.readlink(f"/proc/{pid}/exe") == os.path.realpath(self.program_file):
                os.kill(pid, signal.SIGKILL)
        except (OSError, ValueError):
            pass


def follow(gdb, points_file, on_point):
    """Waits for gdb to end, at most GDB_SECONDS; meanwhile hands on_point each point that the
    recorder has written whole to points_file, a point a line, which it removes once it has joined
    them into the trace. Returns them all, or None where the file was gone before it was opened."""
    deadline = time.monotonic() + GDB_SECONDS
    points, followed, rest = None, [], b""
    while True:
        go_on()
        ended = gdb.poll() is not None
        if time.monotonic() > deadline:
            raise subprocess.TimeoutExpired(gdb.args, GDB_SECONDS)
        if on_point is not None and points is None:
            try:
                points = open(points_file, "rb")
            except OSError:
                pass
        new = points.read() if points is not None else b""
        lines = (rest + new).split(b"\n")
        rest = lines.pop()
        if ended and rest:
            lines.append(rest)
        for line in lines:
            followed.append(steps_trace.shared_with(json.loads(line.rstrip(b",")), followed[-1] if followed else None))
            on_point(followed[-1])
        if ended:
            break
        if not new:
            time.sleep(0.005)
    if points is None:
        return None
    points.close()
    return followed


GDB_SECONDS = 300  # beyond the recorder's own bound of a run, which it ends itself
QUIT_SECONDS = 2  # for gdb to quit, and kill the program, when it is told to
