# Loaded by gdb (gdb -x), which then calls step_through(): gdb's own stepping through a program,
# the baseline that bench/run measures tools/steps against. It starts and steps the run as
# tools/steps_record.py's run() does (the same settings, start, step, finish out of a library
# frame, and breakpoints where a line that loops on itself begins a pass), to the same bound of
# steps, and does nothing else: no breakpoint in the allocator, no value read, nothing written
# but the count of steps, at the end. What tools/steps takes beyond it is what the
# recorder and the drawer cost.
import os
import re
import resource
import shlex
import signal
import sys
import threading
import time

import gdb

sys.dont_write_bytecode = True  # nothing written into the source folder
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))
from steps_bounds import SECONDS, STEPS  # noqa: E402

# The signals after which the recorder lets the program end, as tools/steps_record.py's FATAL.
FATAL = {"SIGSEGV", "SIGBUS", "SIGFPE", "SIGILL", "SIGABRT", "SIGSYS", "SIGTRAP"}


def silently(command):
    return gdb.execute(command, to_string=True)


class Stepping:
    def __init__(self, source_file, folder):
        self.source_file = source_file
        self.folder = folder
        self.inferior = gdb.selected_inferior()
        self.ours = {}  # source file -> whether it is the program's
        self.loop_starts = set()
        self.lines_looked_at = set()
        self.stop_signal = None

    def is_ours(self, frame):
        try:
            sal = frame.find_sal()
            if sal.symtab is None:
                return False
            name = sal.symtab.fullname()
        except gdb.error:
            return False
        if name not in self.ours:
            self.ours[name] = os.path.realpath(name) == self.source_file
        return self.ours[name]

    @staticmethod
    def stack_of(frame):
        while frame is not None:
            yield frame
            frame = frame.older()

    def on_stop(self, event):
        if isinstance(event, gdb.SignalEvent):
            self.stop_signal = event.stop_signal

    def watch_loops(self, frame):
        """The recorder's breakpoints where each pass of a line that loops on itself begins, found
        the same way: the jumps back within the line's code."""
        sal = frame.find_sal()
        key = (sal.symtab.fullname(), sal.line)
        if key in self.lines_looked_at:
            return
        self.lines_looked_at.add(key)
        block = frame.block()
        while block.function is None and block.superblock is not None:
            block = block.superblock
        entries = sorted({(entry.pc, entry.line) for entry in sal.symtab.linetable()
                          if block.start <= entry.pc < block.end} | {(block.end, 0)})
        ranges = [(pc, following[0]) for (pc, line), following in zip(entries, entries[1:])
                  if line == sal.line and following[0] > pc]
        inside = lambda address: any(low <= address < high for low, high in ranges)  # noqa: E731
        architecture = frame.architecture()
        for low, high in ranges:
            try:
                instructions = architecture.disassemble(low, high - 1)
            except gdb.error:
                continue
            for instruction in instructions:
                for target in re.findall(r"\b0x([0-9a-f]+) <", instruction["asm"]):
                    address = int(target, 16)
                    if inside(address) and address <= instruction["addr"] and address not in self.loop_starts:
                        self.loop_starts.add(address)
                        gdb.Breakpoint(f"*{address:#x}", internal=True)

    def run(self):
        """Steps through the run; returns how many steps it counted, each a stop that the recorder
        makes a point of the trace."""
        silently("set pagination off")
        silently("set confirm off")
        silently("set width 0")
        silently("set breakpoint pending off")
        silently("set disable-randomization on")
        silently("set exec-wrapper /usr/bin/env -i")
        soft, hard = resource.getrlimit(resource.RLIMIT_STACK)
        stack = 8 << 20 if hard == resource.RLIM_INFINITY else min(8 << 20, hard)
        resource.setrlimit(resource.RLIMIT_STACK, (stack, hard))
        silently("tbreak main")
        quote = shlex.quote
        silently(f"run < {quote(os.path.join(self.folder, 'stdin'))} > {quote(os.path.join(self.folder, 'stdout'))}"
                 f" 2> {quote(os.path.join(self.folder, 'stderr'))}")
        gdb.events.stop.connect(self.on_stop)
        deadline = time.monotonic() + SECONDS
        pid = self.inferior.pid
        watchdog = threading.Timer(SECONDS, lambda: os.kill(pid, signal.SIGINT))
        watchdog.daemon = True
        watchdog.start()
        steps, last_line = 0, None
        back_from_library = False
        try:
            while True:
                if not self.inferior.pid:
                    steps += 1  # the recorder's last point, once main has returned
                    break
                if time.monotonic() > deadline:
                    break
                caught, self.stop_signal = self.stop_signal, None
                if caught in FATAL:
                    steps += 1  # the recorder's point where the signal struck, after which it ends
                    silently("continue")
                    break
                frame = gdb.newest_frame()
                if not self.is_ours(frame):
                    if any(self.is_ours(f) for f in self.stack_of(frame)):
                        silently("finish")
                        back_from_library = True
                    else:
                        silently("continue")
                    continue
                sal = frame.find_sal()
                mid_line = sal.pc != frame.pc() and frame.pc() not in self.loop_starts
                if back_from_library and last_line == sal.line:
                    mid_line = True
                back_from_library = False
                if mid_line:
                    silently("step")
                    continue
                steps += 1
                last_line = sal.line
                if steps >= STEPS:
                    break
                self.watch_loops(frame)
                silently("step")
        finally:
            watchdog.cancel()
        if self.inferior.pid:
            silently("kill")
        return steps


def step_through(source_file, folder):
    """Steps through the program that gdb was started on, its input FOLDER/stdin and its output
    FOLDER/stdout and FOLDER/stderr, and writes how many steps it counted to FOLDER/steps."""
    steps = Stepping(os.path.realpath(source_file), folder).run()
    with open(os.path.join(folder, "steps"), "w", encoding="utf-8") as out:
        out.write(f"{steps}\n")
