"""A Windows program run for gdb here as MinGW's gdb runs it on Windows: by Debian's gdbserver.exe
(package gdb-mingw-w64-target) under Wine. The one way of starting that server, and the one list of
what it and Wine say of themselves on the standard error that they share with the program
(SERVER_CHATTER), for tools/steps_run.py, the recorder of the steps and tools/wine-gdb, which runs
    python3 tools/steps_wine.py PROGRAM.exe INPUT FOLDER
that starts the server on the program, reading INPUT, then gdb at this terminal, connected, and ends
the server when gdb ends. The program's output and its standard error, without the chatter, come to
this terminal; FOLDER holds gdb's sysroot and server.log, the server's whole standard error."""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

GDBSERVER = "/usr/share/win32/gdbserver.exe"
WINE_LIBRARIES = "/usr/lib/i386-linux-gnu/wine/i386-windows"
# A line that gdbserver.exe or Wine writes, and the blank line that gdbserver writes before the
# program's end: each line is matched with its line end.
SERVER_CHATTER = re.compile(rb"(Listening on port |Remote debugging from host |Process .* created; pid = |Child exited "
                            rb"with status |Child terminated with signal |Killing process|Killing all inferiors|Detaching "
                            rb"from process |Remote side has terminated connection|Exiting|wine: |gdbserver: )|\r?\n$")


class NotStarted(Exception):
    pass


def lacking():
    """The Debian package that this needs and the machine lacks, or None."""
    for there, package in ((shutil.which("wine"), "wine"), (os.path.exists(GDBSERVER), "gdb-mingw-w64-target"),
                           (os.path.isdir(WINE_LIBRARIES), "wine32")):
        if not there:
            return package
    return None


def start(folder, program, stdin, stdout, log, environment, shown=None, cwd=None):
    """Starts gdbserver.exe under Wine, in CWD, to run the program (a path here) for gdb, on a free
    port of this machine alone: it listens on every address, whatever host it is given, so it runs
    only while gdb does. The program reads STDIN and writes STDOUT (open files; None for this
    process's own). The standard error, the program's, gdbserver's and Wine's, goes to the file LOG;
    and where SHOWN is given (a binary stream), each line of it that is not SERVER_CHATTER goes there
    too, as it comes. Returns the server, once it listens, and what gdb needs to reach it: its
    address, the program's Windows path and a sysroot in FOLDER where gdb finds the Windows
    libraries that the program loads (C:\\windows\\system32\\*.dll) as Wine's own."""
    sysroot = os.path.join(folder, "sysroot")
    os.makedirs(os.path.join(sysroot, "C:", "windows"), exist_ok=True)
    try:
        os.symlink(WINE_LIBRARIES, os.path.join(sysroot, "C:", "windows", "system32"))
    except FileExistsError:  # tools/wine-gdb's folder, kept from run to run
        pass
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    wine = dict(environment, WINEDEBUG="-all")
    stderr = open(log, "wb")
    server = subprocess.Popen(["wine", GDBSERVER, "--multi", f"127.0.0.1:{port}"], stdin=stdin, stdout=stdout,
                              stderr=stderr if shown is None else subprocess.PIPE, env=wine, cwd=cwd)
    server.copying = None
    if shown is None:
        stderr.close()
    else:
        def copy():
            with stderr:
                for line in server.stderr:
                    stderr.write(line)
                    stderr.flush()
                    if not SERVER_CHATTER.match(line):
                        shown.write(line)
                        shown.flush()
        server.copying = threading.Thread(target=copy, daemon=True)
        server.copying.start()
    for _ in range(600):
        said = open(log, "rb").read()
        if b"Listening on port" in said:
            break
        if server.poll() is not None:
            stop(server)
            raise NotStarted("gdbserver.exe did not start under Wine: " + said.decode(errors="replace")[-300:])
        time.sleep(0.1)
    else:
        stop(server)
        raise NotStarted("gdbserver.exe did not start under Wine within a minute")
    exec_file = subprocess.run(["winepath", "-w", program], capture_output=True, text=True, env=wine).stdout.strip()
    return server, {"address": f"127.0.0.1:{port}", "exec_file": exec_file, "sysroot": sysroot}


def stop(server):
    server.kill()
    server.wait()
    if server.copying is not None:
        # A wine server that Wine started may hold the standard error open long after.
        server.copying.join(timeout=1)


def at_terminal(program, input_file, folder):
    """tools/wine-gdb: gdb at this terminal, connected to the server that runs the program."""
    for needed in (lacking(), None if shutil.which("gdb") else "gdb"):
        if needed:
            sys.exit(f"tools/wine-gdb: {needed} is not installed (Debian's package {needed})")
    if not os.path.isfile(program):
        sys.exit(f"tools/wine-gdb: {program} is missing")
    os.makedirs(folder, exist_ok=True)
    with open(input_file, "rb") as stdin:
        try:
            server, remote = start(folder, program, stdin, None, os.path.join(folder, "server.log"), os.environ,
                                   shown=sys.stderr.buffer)
        except NotStarted as failure:
            sys.exit(f"tools/wine-gdb: {failure}")
    try:
        # Ctrl-C at the terminal reaches gdb, which stops the program: it must not end this.
        signal.signal(signal.SIGINT, lambda *_: None)
        return subprocess.call(["gdb", "-q", "-ex", "set target-file-system-kind dos-based",
                                "-ex", f"set sysroot {remote['sysroot']}", "-ex", f"target extended-remote {remote['address']}",
                                "-ex", f"set remote exec-file {remote['exec_file']}", program])
    finally:
        stop(server)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(at_terminal(*sys.argv[1:]))
