# Loaded by gdb (gdb -x), which then calls step_through(): gdb's own stepping through a program,
# the baseline that bench/run measures tools/steps against. It is the recorder's own driver
# (tools/steps_gdb.py): the same settings and start, the same step, the same finish out of a
# library's frame, the same breakpoints where a line that loops on itself begins a pass, the
# same bounds; so it cannot drift from the recorder's stepping. What it leaves out is what the
# recorder adds: no breakpoint in the allocator and none where a frame returns, no value read, no
# point made: a counter stands where the recorder does, and nothing is written but the count of
# steps, at the end.
import os
import sys

import gdb

sys.dont_write_bytecode = True  # nothing written into the source folder
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))
from steps_gdb import Driver, Program, start  # noqa: E402


class Counter:
    """Where the recorder takes each stop: counts as a step each that the recorder makes a point."""

    stores = None  # no store is followed

    def __init__(self):
        self.point_count, self.last_line, self.crashed = 0, None, False

    def at_line(self, frame, sal, mid_line, returned):
        if mid_line:  # back from a library call in the middle of a line
            return False
        self.point_count, self.last_line = self.point_count + 1, sal.line
        return True

    def at_signal(self, name, words, frame):
        self.point_count, self.crashed = self.point_count + 1, True


class NoHeap:
    allocating = None  # no call of the allocator is followed


class Stepping(Driver):
    def follow_calls(self):
        pass

    def watch_returns(self):
        pass


def step_through(source_file, folder):
    """Steps through the program that gdb was started on, its input FOLDER/stdin and its output
    FOLDER/stdout and FOLDER/stderr, and writes how many steps it counted to FOLDER/steps: those
    of the run, and the recorder's last point once the program has ended, not where it was cut."""
    counter = Counter()
    start(folder, None)
    cut = Stepping(Program(os.path.realpath(source_file)), NoHeap(), counter, None).run()
    if cut is None and counter.point_count and not counter.crashed:
        counter.point_count += 1
    if gdb.selected_inferior().pid:
        gdb.execute("kill", to_string=True)
    with open(os.path.join(folder, "steps"), "w", encoding="utf-8") as out:
        out.write(f"{counter.point_count}\n")
