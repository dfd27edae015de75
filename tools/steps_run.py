"""Records a program's steps: runs gdb on it with tools/steps_record.py, which writes the trace."""
import glob
import json
import os
import shutil
import subprocess
import tempfile

RECORDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "steps_record.py")


class NotRecorded(Exception):
    pass


class BuildRefused(NotRecorded):
    """The program is not one that steps as its source reads: what is wrong with its build."""


def programs(source_folder):
    return sorted(os.path.basename(path)[:-4] for path in glob.glob(os.path.join(source_folder, "programs/*.cpp")))


def record(program_file, source_file, input_bytes, trace_file):
    """Steps through the program on the input (bytes), writes the trace to trace_file and returns it."""
    if shutil.which("gdb") is None:
        raise NotRecorded("gdb is not installed (Debian's package gdb)")
    if os.path.getmtime(source_file) > os.path.getmtime(program_file):
        raise BuildRefused(f"is older than {os.path.basename(os.path.dirname(source_file))}/"
                           f"{os.path.basename(source_file)}")
    if os.path.exists(trace_file):
        os.remove(trace_file)
    with tempfile.TemporaryDirectory(prefix="steps-") as folder:
        # No debug information of the C library, so that a step goes over its functions as it goes
        # over a line, and none fetched from the network.
        empty = os.path.join(folder, "no-debug-information")
        os.mkdir(empty)
        environment = dict(os.environ)
        environment.pop("DEBUGINFOD_URLS", None)
        call = "record({}, {}, {}, {}, {})".format(*map(repr, (os.path.abspath(program_file), os.path.abspath(source_file),
                                                               input_bytes, os.path.abspath(trace_file), folder)))
        run = subprocess.run(
            ["gdb", "-nx", "-batch", "-iex", f"set debug-file-directory {empty}", "-iex", "set debuginfod enabled off",
             "-iex", "set auto-load off", "-x", RECORDER, "-ex", f"python {call}", os.path.abspath(program_file)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
            env=environment, cwd=folder, timeout=300)
        said = [line for line in run.stderr.splitlines() if line.strip()]
        refused = os.path.join(folder, "refused")
        if os.path.exists(refused):
            raise BuildRefused(open(refused, encoding="utf-8").read().strip())
        if run.returncode != 0 or not os.path.exists(trace_file) or any("Traceback" in line or "Error" in line
                                                                         for line in said):
            raise NotRecorded("gdb could not step through the program: " + (" / ".join(said[-3:]) or "no trace written"))
    return json.load(open(trace_file, encoding="utf-8"))
