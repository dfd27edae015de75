# Loaded by gdb (gdb -x), which then calls record(): runs the program on the given input, steps
# through main and into the program's own functions, and writes what each step shows as a trace
# (the layout is in docs/steps.md).
#
# gdb knows what memory holds, not whether the program has written it, so that is followed here:
# the memory that a line assigns (NAME, NAME[INDEX], *NAME, worked out before the line runs, in
# the frame that runs it) counts as written once the line has run, and so does every byte of a
# local or of a heap block that a step changed (what a library call such as scanf stores). A
# local, an array cell or a heap byte that has been neither is uninitialised: its value is a
# leftover of whatever the memory held before.
#
# A run is bounded whatever the program does: at most STEPS points and SECONDS
# seconds, and each point holds at most so many frames, heap blocks, elements and characters of
# output, so that the trace grows with the steps and not with what the program holds.
import bisect
import json
import math
import os
import re
import resource
import shlex
import signal
import sys
import threading
import time

import gdb

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from steps_bounds import (BLOCK_BYTES, ELEMENTS, FRAMES, HEAP_BLOCKS, LOCAL_BYTES, NOT_SHOWN,  # noqa: E402
                          OUTPUT_CHARACTERS, SECONDS, STEPS, TEXT_CHARACTERS, UNALLOCATED, UNINITIALISED)

ASSIGNED = re.compile(r"(?<![\w.>\]])(\*?\w+(?:(?:\.|->)\w+|\[[^]=]*\])*)\s*(?:[-+*/%&|^]|<<|>>)?=(?!=)")
FATAL = {"SIGSEGV": "segmentation fault", "SIGBUS": "bus error", "SIGFPE": "arithmetic error",
         "SIGILL": "illegal instruction", "SIGABRT": "aborted", "SIGSYS": "bad system call", "SIGTRAP": "trap"}
# Where a function's first two integer arguments and its integer result are, on each
# architecture: what the allocator's calls are followed by, since the C library has no debug
# information here.
CALLS = {"i386:x86-64": (["$rdi", "$rsi"], "$rax"), "aarch64": (["$x0", "$x1"], "$x0"), "arm": (["$r0", "$r1"], "$r0"),
         "s390:64-bit": (["$r2", "$r3"], "$r2"), "s390:31-bit": (["$r2", "$r3"], "$r2"),
         "riscv:rv64": (["$a0", "$a1"], "$a0"), "powerpc:common64": (["$r3", "$r4"], "$r3"),
         "i386": (["*(unsigned int *)($esp + 4)", "*(unsigned int *)($esp + 8)"], "$eax")}
ALLOCATORS = {"malloc": "malloc", "calloc": "calloc", "realloc": "realloc", "_Znwm": "new", "_Znam": "new[]",
              "_Znwj": "new", "_Znaj": "new[]"}
RELEASERS = {"free": "free", "_ZdlPv": "delete", "_ZdlPvm": "delete", "_ZdaPv": "delete[]", "_ZdaPvm": "delete[]",
             "_ZdlPvj": "delete", "_ZdaPvj": "delete[]"}


# What gdbserver.exe and Wine write on the standard error that they share with a Windows program.
SERVER_CHATTER = re.compile(rb"(Listening on port |Remote debugging from host |Process .* created; pid = |Child exited "
                            rb"with status |Child terminated with signal |Killing process|Killing all inferiors|Detaching "
                            rb"from process |Remote side has terminated connection|Exiting|wine: |gdbserver: )|\r?\n$")


class Refused(Exception):
    """The program cannot be stepped as its source reads; the message says why."""


def silently(command):
    return gdb.execute(command, to_string=True)


def hex_address(number):
    return f"0x{number:x}"


def type_name(kind):
    """A type as a learner writes it: std::string, std::vector<int>."""
    name = str(kind).replace("std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >",
                             "std::string")
    return re.sub(r", std::allocator<([^<>]|<[^<>]*>)*> >", ">", name)


class Frame:
    """A frame of the program's own code, from its call until its return."""

    def __init__(self, number, frame):
        self.number, self.frame, self.function = number, frame, frame.name()
        self.pending = []  # what the line now running assigns, once it has run
        self.returned = None  # the breakpoint where it returns
        self.snapshot = {}  # each variable's bytes at the last stop


class Recorder:
    def __init__(self, source_file, input_bytes, folder, out):
        self.source_file = source_file
        self.lines = open(source_file, encoding="utf-8", errors="replace").read().split("\n")
        self.input_bytes = input_bytes
        self.remote = None  # a program that gdbserver runs: its address, exec-file and sysroot
        self.folder = folder
        self.out = out  # the trace's points are written as they are made
        self.inferior = gdb.selected_inferior()
        self.frames = []  # outermost first
        self.frame_count = 0
        self.written = set()  # addresses of the bytes that the program has written
        self.blocks = {}  # address -> {"size", "freed", "line", "how", "initial"}
        self.starts = []  # the blocks' addresses, in order
        self.newest = []  # the blocks' addresses, in the order of their allocation
        self.allocating = None  # (how, size, line) of the program's call of the allocator under way
        self.block_snapshots = {}
        self.returned = None
        self.last_point, self.point_count = None, 0
        self.interleaving = []  # [stream, how far], in the order that the program wrote them
        self.loop_starts = set()  # where a line that loops on itself begins a pass
        self.lines_looked_at = set()
        self.stop_signal = None
        self.calls = None
        self.layouts = {}  # (frame number, name) -> the local's scalars
        self.shown_blocks = []  # the heap blocks that the point shows
        self.ours = {}  # source file -> whether it is the program's

    # What memory holds.
    def read(self, address, size):
        try:
            return bytes(self.inferior.read_memory(address, size))
        except (gdb.MemoryError, gdb.error, OverflowError, ValueError):
            return None

    def c_string(self, address):
        """The string at address, up to its NUL or TEXT_CHARACTERS characters, or None."""
        data = b""
        while len(data) < TEXT_CHARACTERS * 4:
            piece = self.read(address + len(data), 16)
            if piece is None:
                return None if not data else data.decode("utf-8", "backslashreplace")[:TEXT_CHARACTERS]
            if b"\0" in piece:
                return (data + piece.split(b"\0")[0]).decode("utf-8", "backslashreplace")[:TEXT_CHARACTERS]
            data += piece
        return data.decode("utf-8", "backslashreplace")[:TEXT_CHARACTERS]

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

    def variables(self, frame):
        """The frame's parameters and locals that are in scope, in the order of their declaration."""
        found, names = [], set()
        try:
            block = frame.block()
        except RuntimeError:
            return []
        while block is not None:
            for symbol in block:
                if (symbol.is_argument or symbol.is_variable) and symbol.name not in names and not symbol.addr_class == gdb.SYMBOL_LOC_STATIC:
                    found.append(symbol)
                    names.add(symbol.name)
            if block.function is not None:
                break
            block = block.superblock
        return sorted(found, key=lambda s: (not s.is_argument, s.line))

    def standard_stream(self, name):
        try:
            return gdb.parse_and_eval(name).dereference()
        except gdb.error:
            return None

    def output_so_far(self, name, pending_buffer):
        try:
            written = open(os.path.join(self.folder, name), "rb").read()
        except OSError:
            written = b""
        if self.remote and name == "stderr":  # the program's, without gdbserver's and Wine's own
            written = b"".join(line for line in written.splitlines(keepends=True) if not SERVER_CHATTER.match(line))
        stream = self.standard_stream(name) if pending_buffer else None
        if stream is not None:
            try:
                base, end = int(stream["_IO_write_base"]), int(stream["_IO_write_ptr"])
            except gdb.error:
                base = end = 0
            if base and end > base:
                written += self.read(base, end - base) or b""
        return written.decode("utf-8", "replace")

    def input_read(self):
        """How many bytes of the input the program has taken: those that the C library has read
        from the file, less those in its buffer that it has not handed out yet."""
        try:
            fdinfo = open(f"/proc/{self.inferior.pid}/fdinfo/0").read()
            position = int(re.search(r"pos:\s*(\d+)", fdinfo).group(1))
        except (OSError, AttributeError):
            return 0
        stream = self.standard_stream("stdin")
        try:
            if stream is not None and int(stream["_IO_read_ptr"]):
                position -= int(stream["_IO_read_end"]) - int(stream["_IO_read_ptr"])
        except gdb.error:
            pass
        return max(0, min(position, len(self.input_bytes)))

    # What a value is, encoded as the trace gives it.
    def is_set(self, address, size):
        return all(address + n in self.written for n in range(size))

    def encoded(self, value, always_set=False):
        """The value in the trace's form; what cannot be read is its type and "not shown"."""
        address = int(value.address) if value.address is not None else 0
        try:
            return self.encoded_value(value, address, value.type.strip_typedefs(), always_set)
        except (gdb.error, gdb.MemoryError, RuntimeError, ValueError, OverflowError, TypeError):
            return ["C_DATA", hex_address(address), type_name(value.type), NOT_SHOWN, {"not_shown": True}]

    def unset(self, shown):
        return shown[:3] + [UNINITIALISED, {"leftover": shown[3]}]

    def encoded_value(self, value, address, kind, always_set):
        name = type_name(value.type)
        set_here = always_set or self.is_set(address, kind.sizeof)
        if kind.code == gdb.TYPE_CODE_ARRAY:
            dimensions, element = [], kind
            while element.code == gdb.TYPE_CODE_ARRAY:
                low, high = element.range()
                dimensions.append(high - low + 1)
                element = element.target().strip_typedefs()
            count = math.prod(dimensions)
            first = value.address.cast(element.pointer()) if value.address is not None else None
            cells = [self.encoded((first + n).dereference(), always_set) for n in range(min(count, ELEMENTS))] \
                if first is not None else []
            if len(dimensions) > 1 and count <= ELEMENTS:
                return ["C_MULTIDIMENSIONAL_ARRAY", hex_address(address), dimensions] + cells
            return ["C_ARRAY", hex_address(address)] + cells
        if kind.code == gdb.TYPE_CODE_STRUCT and name == "std::string":
            if not set_here:
                return ["C_DATA", hex_address(address), name, UNINITIALISED, {"leftover": NOT_SHOWN}]
            length = int(value["_M_string_length"])
            data = self.read(int(value["_M_dataplus"]["_M_p"]), min(length, TEXT_CHARACTERS * 4)) or b""
            return ["C_DATA", hex_address(address), name, data.decode("utf-8", "backslashreplace")[:TEXT_CHARACTERS]]
        if kind.code == gdb.TYPE_CODE_STRUCT and name.startswith("std::vector<"):
            if not set_here:
                return ["C_DATA", hex_address(address), name, UNINITIALISED, {"leftover": NOT_SHOWN}]
            start, finish = value["_M_impl"]["_M_start"], value["_M_impl"]["_M_finish"]
            count = int(finish - start)
            return ["C_ARRAY", hex_address(address)] + [self.encoded((start + n).dereference(), True)
                                                        for n in range(max(0, min(count, ELEMENTS)))]
        if kind.code == gdb.TYPE_CODE_STRUCT and name.startswith("std::array<"):
            return self.encoded(value["_M_elems"], always_set)
        if kind.code == gdb.TYPE_CODE_STRUCT and name.startswith("std::"):  # its insides are the library's
            return ["C_DATA", hex_address(address), name, NOT_SHOWN, {"not_shown": True}]
        if kind.code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
            fields = [field for field in kind.fields() if not field.is_base_class and hasattr(field, "bitpos")
                      and field.name and not field.artificial]
            return ["C_STRUCT", hex_address(address), name] + [[field.name, self.encoded(value[field], always_set)]
                                                               for field in fields]
        if kind.code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):  # another name of what it refers to
            return self.encoded(value.referenced_value(), always_set)
        if kind.code == gdb.TYPE_CODE_PTR:
            target = int(value)
            shown = ["C_DATA", hex_address(address), "pointer", hex_address(target)]
            pointee = kind.target().strip_typedefs()
            if not set_here:
                return self.unset(shown)
            if target and pointee.code == gdb.TYPE_CODE_FUNC:
                function = gdb.block_for_pc(target).function if gdb.block_for_pc(target) else None
                return shown + ([{"function": function.name}] if function is not None else [])
            if target and self.block_of(target) is None and pointee.code in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_CHAR) \
                    and pointee.sizeof == 1:
                text = self.c_string(target)
                if text is not None:
                    return shown + [{"text": text}]
            return shown
        if kind.code == gdb.TYPE_CODE_BOOL:
            shown = ["C_DATA", hex_address(address), "bool", int(value)]
        elif kind.code == gdb.TYPE_CODE_ENUM:
            shown = ["C_DATA", hex_address(address), name, str(value)]
        elif kind.code in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_CHAR):
            number = int(value)
            if kind.sizeof == 1 and "char" in str(kind):
                shown = ["C_DATA", hex_address(address), "char", self.character(number)]
            else:
                shown = ["C_DATA", hex_address(address), str(kind), number]
        elif kind.code == gdb.TYPE_CODE_FLT:
            number = float(value)
            # JSON has no NaN or infinity: those are written as C writes them.
            shown = ["C_DATA", hex_address(address), str(kind), number if math.isfinite(number) else
                     ("nan" if math.isnan(number) else "inf" if number > 0 else "-inf")]
        else:
            shown = ["C_DATA", hex_address(address), name, NOT_SHOWN, {"not_shown": True}]
            return shown
        return shown if set_here else self.unset(shown)

    @staticmethod
    def character(number):
        number &= 0xFF
        if 32 <= number < 127:
            return chr(number)
        return {0: "\\0", 9: "\\t", 10: "\\n", 13: "\\r"}.get(number, f"\\x{number:02x}")

    def block_of(self, address):
        n = bisect.bisect_right(self.starts, address) - 1
        if n >= 0 and address < self.starts[n] + max(self.blocks[self.starts[n]]["size"], 1):
            return self.starts[n]
        return None

    # The heap blocks that the program's own calls of the allocator give and take back.
    def allocated(self, start, size, line, how):
        if start in self.blocks:  # an address given again after its free
            self.forget(start)
        self.blocks[start] = {"size": size, "freed": False, "line": line, "how": how,
                              "initial": self.read(start, min(size, BLOCK_BYTES)) or b""}
        bisect.insort(self.starts, start)
        self.newest.append(start)
        self.written.difference_update(range(start, start + min(size, BLOCK_BYTES)))
        if how == "calloc":
            self.write(range(start, start + min(size, BLOCK_BYTES)))

    def forget(self, start):
        del self.blocks[start]
        self.starts.remove(start)
        self.newest.remove(start)
        self.block_snapshots.pop(start, None)

    def released(self, start):
        block = self.blocks.get(start)
        if block is not None and not block["freed"]:
            # What free stores in the block is the allocator's, not the program's.
            block["freed"] = True
            released = set(range(start, start + min(block["size"], BLOCK_BYTES)))
            self.written -= released
            self.step_writes -= released

    # Following the frames and what the program writes.
    def write(self, addresses):
        addresses = set(addresses)
        self.written |= addresses
        self.step_writes |= addresses

    def follow_frames(self):
        """Matches the program's frames now on the stack with those of the last stop; a new one is
        a call, whose parameters count as written and whose locals do not. The stack is walked
        from its newest frame down to the first that was there at the last stop, so that a step
        costs what it changed, however deep the stack."""
        fresh, frame, kept = [], gdb.newest_frame(), []
        while frame is not None:
            if self.is_ours(frame):
                known = next((n for n in range(len(self.frames) - 1, -1, -1) if self.frames[n].frame == frame), None)
                if known is not None:
                    kept = self.frames[: known + 1]
                    break
                fresh.append(frame)
            if frame.name() == "main":
                break
            frame = frame.older()
        for frame in reversed(fresh):
            self.frame_count += 1
            new = Frame(self.frame_count, frame)
            for symbol in self.variables(frame):
                try:
                    value = symbol.value(frame)
                except gdb.error:
                    continue
                if value.address is None:
                    continue
                bytes_of = range(int(value.address), int(value.address) + value.type.sizeof)
                if symbol.is_argument:
                    self.write(bytes_of)
                else:
                    self.written.difference_update(bytes_of)
            kept.append(new)
        called = bool(fresh)
        self.frames = kept
        return called

    def watch_returns(self):
        """A breakpoint where each shown frame returns, for the value that it returns. gdb checks
        every such breakpoint at every stop, so the frames below those shown have none: a return
        from one of them is seen only once it is shown again."""
        shown = self.shown_frames()
        for record in self.frames:
            if record in shown and record.function != "main" and record.returned is None:
                record.returned = Returned(self, record, record.frame)
            elif record not in shown and record.returned is not None:
                if record.returned.is_valid():
                    record.returned.delete()
                record.returned = None

    def shown_frames(self):
        """The frames that a point holds: main and the newest ones."""
        if len(self.frames) <= FRAMES:
            return self.frames
        return self.frames[:1] + self.frames[-(FRAMES - 1):]

    def in_memory(self):
        """Each parameter and local of the shown frames that is in memory, with its address and type;
        not a reference, which is another name of memory that its referent's local covers."""
        for record in self.shown_frames():
            for symbol in self.variables(record.frame):
                try:
                    value = symbol.value(record.frame)
                except gdb.error:
                    continue
                if value.type.strip_typedefs().code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
                    continue
                if value.address is not None:
                    yield record, symbol, int(value.address), value.type.strip_typedefs()

    def pointed_blocks(self):
        """The heap blocks that the shown locals point to, then the newest that are not freed."""
        found = []
        for record, symbol, _, kind in self.in_memory():
            if kind.code == gdb.TYPE_CODE_PTR:
                try:
                    start = self.block_of(int(symbol.value(record.frame)))
                except gdb.error:
                    continue
                if start is not None and start not in found:
                    found.append(start)
        live = [start for start in reversed(self.newest) if not self.blocks[start]["freed"] and start not in found]
        return (found + live)[:HEAP_BLOCKS]

    def scalars(self, value):
        """Where each scalar of a value lies, (address, size), in the order that the trace gives
        them: an array's elements, a struct's fields; a string or a vector is one."""
        kind = value.type.strip_typedefs()
        if kind.code == gdb.TYPE_CODE_ARRAY:
            element = kind
            while element.code == gdb.TYPE_CODE_ARRAY:
                element = element.target().strip_typedefs()
            first = value.address.cast(element.pointer())
            for n in range(min(kind.sizeof // max(element.sizeof, 1), ELEMENTS)):
                yield from self.scalars((first + n).dereference())
        elif kind.code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION) and not type_name(value.type).startswith("std::"):
            for field in kind.fields():
                if not field.is_base_class and hasattr(field, "bitpos") and field.name and not field.artificial:
                    yield from self.scalars(value[field])
        else:
            yield int(value.address), kind.sizeof

    def cells_of(self, record, symbol):
        """The scalars of a local, as offsets from its address: [(offset, size)], one for a scalar."""
        key = (record.number, symbol.name)
        if key not in self.layouts:
            value = symbol.value(record.frame)
            base = int(value.address)
            try:
                self.layouts[key] = [(address - base, size) for address, size in self.scalars(value)]
            except (gdb.error, gdb.MemoryError, RuntimeError):
                self.layouts[key] = [(0, value.type.sizeof)]
        return self.layouts[key]

    def note_changes(self):
        """Every byte of a local or of a shown heap block that has changed since the last stop has
        been written, by a line or by a library call that it made."""
        # What the line's own assignment wrote, after which no NUL is taken for written.
        self.planned = {a for record in self.frames[-1:] for start, size in record.pending for a in range(start, start + size)}
        for record, symbol, address, kind in self.in_memory():
            size = min(kind.sizeof, LOCAL_BYTES)
            now, before = self.read(address, size), record.snapshot.get(symbol.name)
            if now is not None and before is not None and before[0] == address:
                # A store writes a whole scalar, though only some of its bytes may change.
                for start, length in self.cells_of(record, symbol):
                    if now[start : start + length] != before[1][start : start + length]:
                        self.write(range(address + start, address + start + length))
                element = kind.target().strip_typedefs() if kind.code == gdb.TYPE_CODE_ARRAY else None
                if element is not None and element.sizeof == 1 and now != before[1]:
                    self.string_end(address, now, {address + n for n in range(len(now)) if now[n] != before[1][n]})
            record.snapshot[symbol.name] = (address, now)
        self.shown_blocks = self.pointed_blocks()
        for start in self.shown_blocks:
            block = self.blocks[start]
            size = min(block["size"], BLOCK_BYTES)
            now = self.read(start, size)
            before = self.block_snapshots.get(start, block["initial"])
            if now is not None and before is not None and not block["freed"]:
                changed = {start + n for n in range(min(len(now), len(before))) if now[n] != before[n]}
                self.write(changed)
                if changed:
                    self.string_end(start, now, changed)
            self.block_snapshots[start] = now

    def string_end(self, start, memory, changed):
        """A string that a library call stored from start ends in its NUL, which may have been one
        already."""
        if changed <= self.planned:
            return
        text = memory.split(b"\0")[0]
        if text and len(text) < len(memory) and self.is_set(start, len(text)) and start + len(text) not in self.written:
            self.write([start + len(text)])

    def plan(self, record, line_text, line_number):
        """What the line about to run in the frame assigns, worked out before it runs."""
        plans = []
        code = re.sub(r'"(?:[^"\\]|\\.)*"', '""', line_text.split("//")[0])
        declared = [symbol.name for symbol in self.variables(record.frame)
                    if symbol.line == line_number and not symbol.is_argument]
        if declared:  # a local's declaration, which its initialiser writes whole
            plans += [name for name in declared if "=" in code or "{" in code or "(" in code]
        else:
            plans += ASSIGNED.findall(code)
        resolved = []
        record.frame.select()
        for target in plans:
            try:
                value = gdb.parse_and_eval(target)
                if value.type.strip_typedefs().code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
                    value = value.referenced_value()
                if value.address is not None:
                    resolved.append((int(value.address), value.type.sizeof))
            except gdb.error:
                pass
        return resolved

    def carry_out(self, record):
        for address, size in record.pending:
            self.write(range(address, address + min(size, LOCAL_BYTES)))
        record.pending = []

    def watch_loops(self, frame):
        """A line that loops on itself, such as while (1) x++;, is one step for gdb however long it
        runs: a breakpoint where each pass begins (where a jump back within the line lands) makes
        each pass a step of its own."""
        sal = frame.find_sal()
        key = (sal.symtab.fullname(), sal.line)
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

    # A point of the trace.
    def encoded_frames(self):
        stack = []
        newest = self.frames[-1]
        for record in self.shown_frames():
            names, encoded, types, cut = [], {}, {}, {}
            for symbol in self.variables(record.frame):
                try:
                    value = symbol.value(record.frame)
                except gdb.error:
                    continue
                names.append(symbol.name)
                encoded[symbol.name] = self.encoded(value)
                types[symbol.name] = type_name(value.type)
                element, kind = value.type.strip_typedefs(), value.type.strip_typedefs()
                while element.code == gdb.TYPE_CODE_ARRAY:
                    element = element.target().strip_typedefs()
                if kind.code == gdb.TYPE_CODE_ARRAY and kind.sizeof // max(element.sizeof, 1) > ELEMENTS:
                    cut[symbol.name] = kind.sizeof // max(element.sizeof, 1)
            stack.append({
                "func_name": record.function,
                "frame_id": record.number,
                "unique_hash": f"{record.function}_f{record.number}",
                "is_highlighted": record is newest,
                "is_parent": False,
                "is_zombie": False,
                "parent_frame_id_list": [],
                "ordered_varnames": names,
                "encoded_locals": encoded,
                "line": record.frame.find_sal().line,
                "types": types,
                **({"cut": cut} if cut else {}),
            })
        return stack

    def block_kinds(self):
        """The type of the elements of each heap block that a shown local points to the start of
        as a pointer to something wider than a byte."""
        kinds = {}
        scalar = (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_FLT, gdb.TYPE_CODE_BOOL, gdb.TYPE_CODE_ENUM, gdb.TYPE_CODE_PTR)
        for record, symbol, _, kind in self.in_memory():
            if kind.code == gdb.TYPE_CODE_PTR and kind.target().strip_typedefs().sizeof > 1 and \
                    kind.target().strip_typedefs().code in scalar:
                try:
                    start = int(symbol.value(record.frame))
                except gdb.error:
                    continue
                if start in self.blocks and start not in kinds:
                    kinds[start] = kind.target()
        return kinds

    def encoded_blocks(self):
        """The shown heap blocks: bytes, or the elements of the type that a local points to them as."""
        heap, blocks = {}, {}
        kinds = self.block_kinds()
        for start in self.shown_blocks:
            block = self.blocks[start]
            size = min(block["size"], BLOCK_BYTES)
            memory = self.read(start, size) or bytes(size)
            kind = kinds.get(start)
            if kind is not None and kind.strip_typedefs().sizeof > 0 and not block["freed"]:
                count = min(block["size"] // kind.strip_typedefs().sizeof, ELEMENTS)
                first = gdb.Value(start).cast(kind.pointer())
                cells = [self.encoded((first + n).dereference()) for n in range(count)]
                element = type_name(kind)
            else:
                # A freed block's bytes are the allocator's: those up to the first NUL are kept as
                # leftovers, and past it, where some change from run to run, none.
                kept = memory.index(b"\0") + 1 if block["freed"] and b"\0" in memory else len(memory)
                cells = []
                for n, byte in enumerate(memory[:ELEMENTS]):
                    cell = ["C_DATA", hex_address(start + n), "char", self.character(byte)]
                    if block["freed"]:
                        cell = cell[:3] + [UNALLOCATED] + ([{"leftover": cell[3]}] if n < kept else [])
                    elif start + n not in self.written:
                        cell = cell[:3] + [UNINITIALISED, {"leftover": cell[3]}]
                    cells.append(cell)
                element = "char"
                memory = memory[:kept]
            heap[hex_address(start)] = ["C_ARRAY", hex_address(start)] + cells
            text = memory.split(b"\0")[0] if element == "char" else b""
            blocks[hex_address(start)] = {
                "size": block["size"],
                "freed": block["freed"],
                "allocated_at": block["line"],
                "by": block["how"],
                "type": element,
                **({} if element == "char" else {"elements": block["size"] // max(kind.strip_typedefs().sizeof, 1)}),
                "text": text.decode("utf-8", "replace"),
                "text_set": element == "char" and not block["freed"] and len(text) > 0 and self.is_set(start, len(text)),
            }
        hidden = len(self.blocks) - len(blocks)
        return heap, blocks, hidden

    def output(self, pending):
        """Each stream's text, its last characters where it is long, and where the text begins."""
        texts = {name: self.output_so_far(name, name == "stdout" and pending) for name in ("stdout", "stderr")}
        fields = {"interleaving": self.interleave(texts["stdout"], texts["stderr"])}
        for name, text in texts.items():
            fields[name] = text[-OUTPUT_CHARACTERS:]
            if len(text) > OUTPUT_CHARACTERS:
                fields[f"{name}_from"] = len(text) - OUTPUT_CHARACTERS
        return fields

    def point(self, event, line_number, extra=None):
        newest = self.frames[-1]
        stack = self.encoded_frames()
        heap, blocks, hidden_blocks = self.encoded_blocks()
        point = {
            "line": line_number,
            "event": event,
            "func_name": newest.function,
            "globals": {},
            "ordered_globals": [],
            "stack_to_render": stack,
            "heap": heap,
            **self.output(True),
            # Beyond the common format:
            "source": self.lines[line_number - 1] if 0 < line_number <= len(self.lines) else "",
            "stdin_read": self.input_read(),
            "heap_blocks": blocks,
            "written": self.last_written,
            "assigning": self.assigning,
        }
        if len(self.frames) > len(stack):
            point["frames_not_shown"] = len(self.frames) - len(stack)
        if hidden_blocks:
            point["blocks_not_shown"] = hidden_blocks
        if self.returned is not None:
            point["returned"] = self.returned
        point.update(extra or {})
        self.emit(point)

    def emit(self, point):
        self.out.write(("" if self.point_count == 0 else ",\n") + json.dumps(point, ensure_ascii=False,
                                                                            separators=(",", ":")))
        self.last_point = point
        self.point_count += 1

    def interleave(self, stdout, stderr):
        """Where each stream's new text stands in the output as the terminal shows it: after what
        was there at the last stop, standard output's first where a step wrote to both."""
        for stream, text in (("stdout", stdout), ("stderr", stderr)):
            done = max([end for name, end in self.interleaving if name == stream] + [0])
            if len(text) > done:
                if self.interleaving and self.interleaving[-1][0] == stream:
                    self.interleaving[-1] = [stream, len(text)]
                else:
                    self.interleaving.append([stream, len(text)])
        # Only the last pieces, where the streams take turns more often than a picture shows.
        return [list(entry) for entry in self.interleaving[-100:]]

    def written_names(self, addresses=None):
        """Which variables, cells and heap bytes this step wrote (or the addresses given hold):
        [frame_id, name, index or null], or ["heap", address, byte]."""
        new = self.step_writes if addresses is None else addresses
        found = []
        if not new:
            return found
        for record, symbol, address, kind in self.in_memory():
            cells = self.cells_of(record, symbol)
            compound = kind.code == gdb.TYPE_CODE_ARRAY or len(cells) > 1 or (
                kind.code == gdb.TYPE_CODE_STRUCT and not type_name(kind).startswith("std::"))
            if compound:
                for n, (start, size) in enumerate(cells):
                    if any(address + start + k in new for k in range(size)):
                        found.append([record.number, symbol.name, n])
            elif any(address + k in new for k in range(min(kind.sizeof, LOCAL_BYTES))):
                found.append([record.number, symbol.name, None])
        kinds = self.block_kinds()
        for start in self.shown_blocks:
            size = kinds[start].strip_typedefs().sizeof if start in kinds else 1
            for n in range(min(self.blocks[start]["size"] // size, ELEMENTS)):
                if any(start + n * size + k in new for k in range(size)):
                    found.append(["heap", hex_address(start), n])
        return found

    def on_stop(self, event):
        if isinstance(event, gdb.SignalEvent):
            self.stop_signal = event.stop_signal

    def follow_allocator(self):
        """Breakpoints in the allocator's functions that follow the program's own calls of them,
        without stopping a step."""
        calls = self.calls = CALLS.get(gdb.newest_frame().architecture().name())
        if calls is None:
            return
        for symbol, how in ALLOCATORS.items():
            for location in self.entries(symbol):
                try:
                    Allocation(self, location, how, calls)
                    break
                except (gdb.error, RuntimeError):
                    pass
        for symbol in RELEASERS:
            for location in self.entries(symbol):
                try:
                    Release(self, location, calls)
                    break
                except (gdb.error, RuntimeError):
                    pass

    def entries(self, symbol):
        """Where a breakpoint on the function goes, the likeliest first. A Windows program's is
        the first instruction that its import table names (a DLL's debug information, Wine's,
        starts the function after its hot-patch prologue, and a breakpoint on the name after the
        prologue, where the arguments are no longer where the calling convention puts them)."""
        if not self.remote:
            return [symbol]
        return [f"*(*(void **) &_imp__{symbol})", f"*{symbol}"]

    def run(self):
        silently("set pagination off")
        silently("set confirm off")
        silently("set width 0")
        silently("set breakpoint pending off")
        if self.remote:
            # A Windows program, run by gdbserver.exe under Wine, which gives it its standard
            # streams: as MinGW's gdb runs it on Windows.
            silently("set target-file-system-kind dos-based")
            silently(f"set sysroot {self.remote['sysroot']}")
            silently(f"target extended-remote {self.remote['address']}")
            silently(f"set remote exec-file {self.remote['exec_file']}")
            silently("tbreak main")
            silently("run")
        else:
            silently("set disable-randomization on")
            silently("set exec-wrapper /usr/bin/env -i")  # an empty environment
            soft, hard = resource.getrlimit(resource.RLIMIT_STACK)
            stack = 8 << 20 if hard == resource.RLIM_INFINITY else min(8 << 20, hard)
            resource.setrlimit(resource.RLIMIT_STACK, (stack, hard))  # where the libraries are mapped
            silently("tbreak main")
            quote = shlex.quote
            silently(f"run < {quote(os.path.join(self.folder, 'stdin'))} > {quote(os.path.join(self.folder, 'stdout'))}"
                     f" 2> {quote(os.path.join(self.folder, 'stderr'))}")
        self.check_build()
        gdb.events.stop.connect(self.on_stop)
        self.follow_allocator()
        deadline = time.monotonic() + SECONDS
        pid = self.inferior.pid
        # A step that does not end in time, in a call that waits or runs on, is interrupted: by a
        # SIGINT to the program, or, to a remote one, to gdb, which interrupts it.
        watchdog = threading.Timer(SECONDS, lambda: os.kill(os.getpid() if self.remote else pid, signal.SIGINT))
        watchdog.daemon = True
        watchdog.start()
        limit = None
        back_from_library = False
        self.last_written, self.step_writes = [], set()
        try:
            while True:
                if not self.inferior.pid:
                    break
                if time.monotonic() > deadline:
                    limit = f"stopped after {SECONDS} seconds, the most that a run is recorded for"
                    break
                caught, self.stop_signal = self.stop_signal, None
                if caught in FATAL:
                    self.crashed(caught)
                    break
                frame = gdb.newest_frame()
                if self.allocating is not None:
                    how, size, line = self.allocating
                    silently("finish")  # the allocation still under way, for the calls within it
                    self.allocating = None
                    start = int(gdb.parse_and_eval(self.calls[1])) if self.inferior.pid else 0
                    if start:
                        self.allocated(start, size, line, how)
                    continue
                if not self.is_ours(frame):
                    if any(self.is_ours(f) for f in self.stack_of(frame)):
                        silently("finish")
                        back_from_library = True
                    else:
                        silently("continue")
                    continue
                sal = frame.find_sal()
                mid_line = sal.pc != frame.pc() and frame.pc() not in self.loop_starts
                # Back from a library function with line information of its own (Wine's DLLs,
                # MinGW's start-up code), at another entry of the line that called it: still
                # within that line.
                if back_from_library and self.last_point is not None and self.last_point["line"] == sal.line:
                    mid_line = True
                back_from_library = False
                self.step_writes = set()
                called = self.follow_frames()
                self.note_changes()
                newest = self.frames[-1]
                if not mid_line:
                    self.carry_out(newest)
                elif self.returned is None:  # back from a library call in the middle of a line
                    silently("step")
                    continue
                self.last_written = self.written_names()
                if not mid_line:
                    newest.pending = self.plan(newest, self.lines[sal.line - 1], sal.line)
                self.assigning = self.written_names({address for start, size in newest.pending
                                                     for address in range(start, start + min(size, LOCAL_BYTES))})
                self.point("call" if called else ("return" if self.returned else "step_line"), sal.line)
                self.returned = None
                if self.point_count >= STEPS:
                    limit = f"stopped after {STEPS} steps, the most that are recorded"
                    break
                self.watch_returns()
                self.watch_loops(frame)
                silently("step")
        finally:
            watchdog.cancel()
        if limit is not None:
            if self.inferior.pid:
                silently("kill")
            self.emit({"event": "instruction_limit_reached", "exception_msg": limit})
            return {"exit_status": None}
        return {"exit_status": self.ended()}

    def ended(self):
        """The last point, once the program has ended: main has returned, and no frame is left."""
        exit_status, ended_by = None, None
        try:
            exit_status = int(gdb.parse_and_eval("$_exitcode"))
        except (gdb.error, TypeError):
            try:  # ended by a signal, as a shell gives its status
                number = int(gdb.parse_and_eval("$_exitsignal"))
                exit_status, ended_by = 128 + number, signal.Signals(number).name
            except (gdb.error, TypeError, ValueError):
                pass
        if self.last_point is not None and self.last_point["event"] != "uncaught_exception":
            last = dict(self.last_point)
            self.frames = []
            for name in ("returned", "frames_not_shown", "stdout_from", "stderr_from"):
                last.pop(name, None)
            last.update({"event": "return", "stack_to_render": [], "written": [], "assigning": [], "func_name": "main",
                         "exit_status": exit_status, **self.output(False), **({"signal": ended_by} if ended_by else {})})
            last["heap_blocks"] = {address: dict(block, text_set=False) for address, block in last["heap_blocks"].items()}
            self.emit(last)
        return exit_status

    def crashed(self, name):
        """The program has received a signal that ends it: the last point shows where it struck,
        with the state at that moment; the run then goes on, so that the signal ends it."""
        newest = next((f for f in self.stack_of(gdb.newest_frame()) if self.is_ours(f)), None)
        status = 128 + getattr(signal, name, 0)
        if newest is not None:
            self.step_writes = set()
            self.follow_frames()
            self.note_changes()
            self.last_written = self.written_names()
            self.assigning = []
            line = newest.find_sal().line
            message = f"{name} ({FATAL[name]}) in line {line}: the program was ended by the signal, exit status {status}"
            self.point("uncaught_exception", line, {"exception_msg": message, "exit_status": status, "signal": name})
        silently("continue")
        if self.inferior.pid:
            silently("kill")

    def check_build(self):
        """Refuses a program without debug information, built from another source, or optimised,
        whose steps and locals would not be those that its source reads."""
        symtab = gdb.newest_frame().find_sal().symtab if self.inferior.pid else None
        if symtab is None:
            raise Refused("has no debug information")
        if os.path.realpath(symtab.fullname()) != self.source_file:
            raise Refused(f"was built from {symtab.fullname()}, not {self.source_file}")
        producer = re.search(r"^Producer is (.*)\.$", silently("info source"), re.M)
        levels = re.findall(r"(?:^| )-O(\S*)", producer.group(1)) if producer else []
        if levels and levels[-1] != "0":
            raise Refused(f"is optimised (-O{levels[-1]})")

    @staticmethod
    def stack_of(frame):
        while frame is not None:
            yield frame
            frame = frame.older()


class Returned(gdb.FinishBreakpoint):
    """Stops where a call of the program's own returns to its caller, and keeps what it returned."""

    def __init__(self, recorder, record, frame):
        super().__init__(frame, internal=True)
        self.recorder, self.record = recorder, record

    def stop(self):
        value = None
        if self.return_value is not None:
            value = self.recorder.encoded(self.return_value, always_set=True)
        self.recorder.returned = {"function": self.record.function, "value": value}
        return True

    def out_of_scope(self):
        pass


class Allocation(gdb.Breakpoint):
    """Stops a call of the allocator from the program's own code, with the size asked for, so that
    the recorder takes the block's address at its return; other calls go on."""

    def __init__(self, recorder, symbol, how, calls):
        super().__init__(symbol, internal=True)
        self.recorder, self.how, self.calls = recorder, how, calls

    def stop(self):
        caller = gdb.newest_frame().older()
        # Not where one allocator calls another for the same block, as new[] calls new.
        if caller is None or not self.recorder.is_ours(caller) or self.recorder.allocating is not None:
            return False
        arguments = [int(gdb.parse_and_eval(register)) for register in self.calls[0]]
        if self.how == "calloc":
            size = arguments[0] * arguments[1]
        elif self.how == "realloc":
            self.recorder.released(arguments[0])
            size = arguments[1]
        else:
            size = arguments[0]
        self.recorder.allocating = (self.how, size, caller.find_sal().line)
        return True


class Release(gdb.Breakpoint):
    """Follows a free or delete from the program's own code; never stops the program."""

    def __init__(self, recorder, symbol, calls):
        super().__init__(symbol, internal=True)
        self.recorder, self.calls = recorder, calls

    def stop(self):
        caller = gdb.newest_frame().older()
        if caller is not None and self.recorder.is_ours(caller):
            self.recorder.released(int(gdb.parse_and_eval(self.calls[0][0])))
        return False


def is_utf8(data):
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def record(program_file, source_file, input_bytes, trace_file, folder, remote=None):
    """Records the run and writes the trace: a step a line, so that a change to the program shows,
    step by step, as a change to the file. The input is FOLDER/stdin, which tools/steps_run.py
    writes before gdb starts, and gdbserver too where there is one."""
    head = {
        "code": open(source_file, encoding="utf-8", errors="replace").read(),
        "program": os.path.basename(program_file),
        "source_file": os.path.relpath(source_file, os.path.dirname(os.path.dirname(source_file))),
        # The input as text, its bytes that are not UTF-8 escaped; then also the bytes themselves.
        "stdin": input_bytes.decode("utf-8", "backslashreplace"),
        **({} if is_utf8(input_bytes) else {"stdin_hex": input_bytes.hex()}),
    }
    points_file = trace_file + ".points"  # the points as they are made, then joined to the head
    try:
        with open(points_file, "w", encoding="utf-8") as points:
            recorder = Recorder(os.path.realpath(source_file), input_bytes, folder, points)
            recorder.remote = remote
            try:
                outcome = recorder.run()
            except Refused as refusal:
                open(os.path.join(folder, "refused"), "w", encoding="utf-8").write(str(refusal))
                return
        head["exit_status"] = outcome["exit_status"]
        text = json.dumps(head, ensure_ascii=False, separators=(",", ":"))
        with open(trace_file, "w", encoding="utf-8") as out, open(points_file, encoding="utf-8") as points:
            out.write(text[:-1] + ',"trace":[\n')
            while True:
                piece = points.read(1 << 20)
                if not piece:
                    break
                out.write(piece)
            out.write("\n]}\n")
    finally:
        if os.path.exists(points_file):
            os.remove(points_file)
