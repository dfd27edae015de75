# Imported first by tools/steps_main.py and tools/steps_record.py, which have set that nothing is
# compiled into the source folder: where the tools' compiled bytecode is kept, so that each run does
# not compile them again. In a clone, in its build folder (build/pycache), beside what the builds
# make; installed, where the tools have no build folder, nowhere, as they arrived.
import os
import sys

BUILD = os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(__file__))), "build")

if os.path.isdir(BUILD) and os.access(BUILD, os.W_OK):
    sys.pycache_prefix = os.path.join(BUILD, "pycache")
    sys.dont_write_bytecode = False
