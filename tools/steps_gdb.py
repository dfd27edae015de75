# Loaded inside gdb by tools/steps_record.py: drives gdb through a run. Starts the program (here,
# or a Windows one under gdbserver.exe), refuses a build that would not step as its source reads,
# and steps: through main and into the program's own functions, over the C library's, each pass of
# a line that loops on itself a step of its own; it follows the program's calls (steps_calls.py)
# and the newest frame's return, and hands each stop to the recorder, within the run's bounds.
import os
import re
import resource
import shlex
import signal
import threading
import time

import gdb

from steps_bounds import SECONDS, STEPS
from steps_calls import Calls, register

FATAL = {"SIGSEGV": "segmentation fault", "SIGBUS": "bus error", "SIGFPE": "arithmetic error",
         "SIGILL": "illegal instruction", "SIGABRT": "aborted", "SIGSYS": "bad system call", "SIGTRAP": "trap"}


class Refused(Exception):
    """The program cannot be stepped as its source reads; the message says why."""


def silently(command):
    return gdb.execute(command, to_string=True)


def stack_of(frame):
    while frame is not None:
        yield frame
        frame = frame.older()


class Program:
    """Which code is the program's own: that of its source file."""

    def __init__(self, source_file):
        self.source_file, self.ours = source_file, {}

    def is_ours(self, frame):
        try:
            symtab = frame.find_sal().symtab
            return symtab is not None and self.is_ours_file(symtab)
        except gdb.error:
            return False

    def is_ours_file(self, symtab):
        name = symtab.filename
        if name not in self.ours:
            self.ours[name] = os.path.realpath(symtab.fullname()) == self.source_file
        return self.ours[name]


def start(folder, remote):
    """Runs the program to main: here with an empty environment, its input and output the files of
    FOLDER; or, with remote, the Windows program that gdbserver.exe runs under Wine, which gives it
    its standard streams, as MinGW's gdb runs it on Windows."""
    # The breakpoints stay in the program while it stands still: not taken out at every stop and put
    # back at every step, each a write of its memory.
    for setting in ("pagination off", "confirm off", "width 0", "breakpoint pending off", "breakpoint always-inserted on"):
        silently(f"set {setting}")
    if remote:
        silently("set target-file-system-kind dos-based")
        silently(f"set sysroot {remote['sysroot']}")
        silently(f"target extended-remote {remote['address']}")
        silently(f"set remote exec-file {remote['exec_file']}")
        silently("tbreak main")
        silently("run")
        return
    silently("set disable-randomization on")
    silently("set exec-wrapper /usr/bin/env -i")  # an empty environment
    _, hard = resource.getrlimit(resource.RLIMIT_STACK)
    stack = 8 << 20 if hard == resource.RLIM_INFINITY else min(8 << 20, hard)
    resource.setrlimit(resource.RLIMIT_STACK, (stack, hard))  # where the libraries are mapped
    silently("tbreak main")
    quote = shlex.quote
    silently(f"run < {quote(os.path.join(folder, 'stdin'))} > {quote(os.path.join(folder, 'stdout'))}"
             f" 2> {quote(os.path.join(folder, 'stderr'))}")
    # For tools/steps_run.py, which ends the program where gdb cannot: gdb runs it in a process
    # group of its own.
    if gdb.selected_inferior().pid:
        with open(os.path.join(folder, "pid"), "w", encoding="utf-8") as pid:
            pid.write(f"{gdb.selected_inferior().pid}\n")


def check_build(program):
    """Refuses a program without debug information, built from another source, or optimised,
    whose steps and locals would not be those that its source reads."""
    symtab = gdb.newest_frame().find_sal().symtab if gdb.selected_inferior().pid else None
    if symtab is None:
        raise Refused("has no debug information")
    if os.path.realpath(symtab.fullname()) != program.source_file:
        raise Refused(f"was built from {symtab.fullname()}, not {program.source_file}")
    producer = re.search(r"^Producer is (.*)\.$", silently("info source"), re.M)
    levels = re.findall(r"(?:^| )-O(\S*)", producer.group(1)) if producer else []
    if levels and levels[-1] != "0":
        raise Refused(f"is optimised (-O{levels[-1]})")


class Returned(gdb.FinishBreakpoint):
    """Stops where a call of the program's own returns to its caller, and keeps what it returned."""

    def __init__(self, driver, record, frame):
        super().__init__(frame, internal=True)
        self.driver, self.record = driver, record

    def stop(self):
        value = None
        if self.return_value is not None:
            value = self.driver.recorder.values.value(self.return_value)
        self.driver.returned = {"function": self.record.function, "value": value}
        return True

    def out_of_scope(self):
        pass


class Driver:
    def __init__(self, program, heap, recorder, remote):
        self.program, self.heap, self.recorder, self.remote = program, heap, recorder, remote
        self.inferior = gdb.selected_inferior()
        self.returned = None  # what the call that has just returned gave back
        self.stop_signal = None
        self.calls = None  # the calls followed without a stop
        self.loop_starts = set()  # where a line that loops on itself begins a pass
        self.lines_looked_at = set()
        self.back_from_library = False
        self.watched = set()  # the frames with a breakpoint where they return
        if recorder.stores is not None:
            recorder.stores.loop_starts = self.loop_starts

    def on_stop(self, event):
        if isinstance(event, gdb.SignalEvent):
            self.stop_signal = event.stop_signal

    def run(self):
        """Steps through the run; returns why it was cut, or None where the program ended."""
        gdb.events.stop.connect(self.on_stop)
        self.follow_calls()
        deadline = time.monotonic() + SECONDS
        pid = self.inferior.pid
        # A step that does not end in time, in a call that waits or runs on, is interrupted: by a
        # SIGINT to the program, or, to a remote one, to gdb, which interrupts it.
        watchdog = threading.Timer(SECONDS, lambda: os.kill(os.getpid() if self.remote else pid, signal.SIGINT))
        watchdog.daemon = True
        watchdog.start()
        try:
            while self.inferior.pid:
                if time.monotonic() > deadline:
                    return f"stopped after {SECONDS} seconds, the most that a run is recorded for"
                caught, self.stop_signal = self.stop_signal, None
                if caught in FATAL:
                    self.crashed(caught)
                    return None
                if self.stopped():
                    if self.recorder.point_count >= STEPS:
                        return f"stopped after {STEPS} steps, the most that are recorded"
                    self.watch_returns()
                    self.step()
        finally:
            watchdog.cancel()
        return None

    def stopped(self):
        """Deals with the stop: returns whether it is a step, taken by the recorder, after which the
        program steps on."""
        frame = self.frame = gdb.newest_frame()
        if self.heap.allocating is not None:
            how, size, line, *kept = self.heap.allocating
            silently("finish")  # the allocation still under way, for the calls within it
            self.heap.allocating = None
            start = register(self.calls.registers[1]) if self.inferior.pid else 0
            if start:
                self.heap.allocated(start, size, line, how, *kept)
            return False
        if not self.program.is_ours(frame):
            if any(self.program.is_ours(f) for f in stack_of(frame)):
                silently("finish")
                self.back_from_library = True
            else:
                silently("continue")
            return False
        sal = frame.find_sal()
        self.watch_loops(frame, sal)
        mid_line = sal.pc != frame.pc() and frame.pc() not in self.loop_starts
        # Back from a library function with line information of its own (Wine's DLLs, MinGW's
        # start-up code), at another entry of the line that called it: still within that line.
        # Or stopped by a breakpoint in the line, to follow a store from there (steps_stores.py).
        stores = self.recorder.stores
        if (self.back_from_library or stores is not None and stores.unforetold) and self.recorder.last_line == sal.line:
            mid_line = True
        self.back_from_library = False
        if not self.recorder.at_line(frame, sal, mid_line, self.returned):
            self.step()  # back from a library call in the middle of a line
            return False
        self.returned = None
        return True

    def step(self):
        """A step from a line of the program's own: the store where it stands, if any, first told."""
        if self.recorder.stores is not None:
            self.recorder.stores.before_step(self.frame)
        silently("step")

    def crashed(self, name):
        """The program has received a signal that ends it: the recorder shows where it struck; the
        run then goes on, so that the signal ends it."""
        newest = next((f for f in stack_of(gdb.newest_frame()) if self.program.is_ours(f)), None)
        if newest is not None:
            self.recorder.at_signal(name, FATAL[name], newest)
        silently("continue")
        if self.inferior.pid:
            silently("kill")

    def watch_returns(self):
        """A breakpoint where the newest frame returns, for the value that it returns, where no
        breakpoint is there already (a call through a pointer, from the library, or of a function
        that returns a struct): a frame below returns only once it is the newest again, and gdb
        looks for each such breakpoint's frame at every stop, so those below have none."""
        newest = self.recorder.stack.frames[-1]
        for record in self.watched:
            if record is not newest:
                if record.returns.is_valid():
                    record.returns.delete()
                record.returns = None
        self.watched = set()
        if newest.function != "main" and newest.resume not in self.calls.return_sites:
            if newest.returns is None:
                newest.returns = Returned(self, newest, newest.frame)
            self.watched = {newest}

    def watch_loops(self, frame, sal):
        """A line that loops on itself, such as while (1) x++;, is one step for gdb however long it
        runs: a breakpoint where each pass begins (where a jump back within the line lands) makes
        each pass a step of its own."""
        key = (sal.symtab.filename, sal.line)
        if key in self.lines_looked_at:
            return
        self.lines_looked_at.add(key)
        block = frame.block()
        while block.function is None and block.superblock is not None:
            block = block.superblock
        # Each piece of the line's code runs to the next piece of the line table, or to the end
        # of its function.
        entries = sorted({(entry.pc, entry.line) for entry in sal.symtab.linetable()
                          if block.start <= entry.pc < block.end} | {(block.end, 0)})
        ranges = [(pc, following[0]) for (pc, line), following in zip(entries, entries[1:])
                  if line == sal.line and following[0] > pc]
        architecture = frame.architecture()
        for low, high in ranges:
            try:
                instructions = architecture.disassemble(low, high - 1)
            except gdb.error:
                continue
            for instruction in instructions:
                for target in re.findall(r"\b0x([0-9a-f]+) <", instruction["asm"]):
                    address = int(target, 16)
                    if any(start <= address < end for start, end in ranges) and address <= instruction["addr"] \
                            and address not in self.loop_starts:
                        self.loop_starts.add(address)
                        gdb.Breakpoint(f"*{address:#x}", internal=True)

    def follow_calls(self):
        self.calls = Calls(self)
        self.calls.follow()
