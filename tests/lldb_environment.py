"""The environment in which Debian's and Ubuntu's lldb 14, or its Debug Adapter, starts without a
traceback."""
import glob
import os
import shutil
import sys


def lldb_environment(base):
    """base, with PYTHONPATH pointed at the Python modules of the lldb on its PATH (its Debug
    Adapter is of the same LLVM folder), and PATH without the folders of the Python that runs
    this script."""
    environment = dict(base)
    # lldb 14 looks for its modules in a folder that does not exist (/usr/lib/local/...). They are
    # in its own LLVM folder, under the Python version that the distribution built it for
    # (python3.11 on Debian 12, python3.10 on Ubuntu 22.04); python3/dist-packages there holds
    # only the library's links.
    found = shutil.which("lldb", path=environment.get("PATH"))
    llvm = os.path.dirname(os.path.dirname(os.path.realpath(found))) if found else "/usr/lib/llvm-*"
    for modules in sorted(glob.glob(f"{llvm}/lib/python3.*/dist-packages")):
        if os.path.isfile(f"{modules}/lldb/embedded_interpreter.py"):
            environment["PYTHONPATH"] = modules
    # lldb's own Python finds its home by the first python3 on the path: not the one that runs
    # this script where that was put first for it (pyenv, a virtual environment).
    environment["PATH"] = os.pathsep.join(
        folder for folder in environment["PATH"].split(os.pathsep) if not folder.startswith(sys.prefix)
    )
    return environment
