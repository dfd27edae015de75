"""The environment in which Debian's lldb 14, or its Debug Adapter, starts without a traceback."""
import glob
import os
import sys


def lldb_environment(base):
    """base, with PYTHONPATH pointed at lldb's Python modules and PATH without the folders of the
    Python that runs this script."""
    environment = dict(base)
    # lldb 14 looks for its modules in a folder that does not exist; they are in the one beside it.
    for modules in glob.glob("/usr/lib/llvm-*/lib/python3*/dist-packages"):
        if os.path.isfile(f"{modules}/lldb/embedded_interpreter.py"):
            environment["PYTHONPATH"] = modules
    # lldb's own Python finds its home by the first python3 on the path: not the one that runs
    # this script where that was put first for it (pyenv, a virtual environment).
    environment["PATH"] = os.pathsep.join(
        folder for folder in environment["PATH"].split(os.pathsep) if not folder.startswith(sys.prefix)
    )
    return environment
