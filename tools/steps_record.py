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
import json
import os
import re
import shlex

import gdb

STEPS_AT_MOST = 2000
LIMIT_MESSAGE = f"stopped after {STEPS_AT_MOST} steps, the most that are recorded"
ASSIGNED = re.compile(r"(?<![\w.>\]])(\*?\w+(?:\[[^]=]*\])?)\s*(?:[-+*/%&|^]|<<|>>)?=(?!=)")
UNINITIALISED = "<UNINITIALIZED>"
UNALLOCATED = "<UNALLOCATED>"


class Refused(Exception):
    """The program cannot be stepped as its source reads; the message says why."""


def silently(command):
    return gdb.execute(command, to_string=True)


def hex_address(number):
    return f"0x{number:x}"


class Frame:
    """A frame of the program's own code, from its call until its return."""

    def __init__(self, number, frame):
        self.number, self.frame, self.function = number, frame, frame.name()
        self.pending = []  # what the line now running assigns, once it has run
        self.snapshot = {}  # each variable's bytes at the last stop


class Recorder:
    def __init__(self, source_file, input_bytes, folder):
        self.source_file = source_file
        self.lines = open(source_file, encoding="utf-8", errors="replace").read().split("\n")
        self.input_bytes = input_bytes
        self.folder = folder
        self.inferior = gdb.selected_inferior()
        self.frames = []  # outermost first
        self.frame_count = 0
        self.written = set()  # addresses of the bytes that the program has written
        self.blocks = {}  # address -> {"size", "freed", "line"}
        self.block_snapshots = {}
        self.returned = None
        self.points = []
        self.interleaving = []  # [stream, how far], in the order that the program wrote them

    # What memory holds.
    def read(self, address, size):
        try:
            return bytes(self.inferior.read_memory(address, size))
        except gdb.MemoryError:
            return None

    def is_ours(self, frame):
        sal = frame.find_sal()
        return sal.symtab is not None and os.path.realpath(sal.symtab.fullname()) == self.source_file

    def variables(self, frame):
        """The frame's parameters and locals that are in scope, in the order of their declaration."""
        found, block = [], frame.block()
        while block is not None:
            for symbol in block:
                if (symbol.is_argument or symbol.is_variable) and symbol.name not in [s.name for s in found]:
                    found.append(symbol)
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
        stream = self.standard_stream(name) if pending_buffer else None
        if stream is not None:
            base, end = int(stream["_IO_write_base"]), int(stream["_IO_write_ptr"])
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
        if stream is not None and int(stream["_IO_read_ptr"]):
            position -= int(stream["_IO_read_end"]) - int(stream["_IO_read_ptr"])
        return max(0, min(position, len(self.input_bytes)))

    # What a value is, encoded as the trace gives it.
    def is_set(self, address, size):
        return all(address + n in self.written for n in range(size))

    def encoded(self, value, always_set=False):
        kind = value.type.strip_typedefs()
        address = int(value.address) if value.address is not None else 0
        if kind.code == gdb.TYPE_CODE_ARRAY:
            low, high = kind.range()
            return ["C_ARRAY", hex_address(address)] + [self.encoded(value[n], always_set) for n in range(low, high + 1)]
        if kind.code == gdb.TYPE_CODE_STRUCT:
            return ["C_STRUCT", hex_address(address), str(value.type)] + [
                [field.name, self.encoded(value[field.name], always_set)] for field in kind.fields()]
        if kind.code == gdb.TYPE_CODE_PTR:
            target = int(value)
            shown = ["C_DATA", hex_address(address), "pointer", hex_address(target)]
            extra = {}
            if target and self.block_of(target) is None and kind.target().strip_typedefs().code == gdb.TYPE_CODE_INT \
                    and kind.target().strip_typedefs().sizeof == 1:
                try:
                    extra["text"] = value.string(length=-1, errors="replace")[:80]
                except gdb.error:
                    pass
        elif kind.code in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_CHAR, gdb.TYPE_CODE_BOOL, gdb.TYPE_CODE_ENUM):
            number = int(value)
            name = str(kind)
            if kind.sizeof == 1 and "char" in name:
                shown, extra = ["C_DATA", hex_address(address), "char", self.character(number)], {}
            else:
                shown, extra = ["C_DATA", hex_address(address), name, number], {}
        elif kind.code == gdb.TYPE_CODE_FLT:
            shown, extra = ["C_DATA", hex_address(address), str(kind), float(value)], {}
        else:
            shown, extra = ["C_DATA", hex_address(address), str(value.type), str(value)], {}
        if not always_set and not self.is_set(address, kind.sizeof):
            extra = {"leftover": shown[3]}
            shown[3] = UNINITIALISED
        return shown + ([extra] if extra else [])

    @staticmethod
    def character(number):
        number &= 0xFF
        if 32 <= number < 127:
            return chr(number)
        return {0: "\\0", 9: "\\t", 10: "\\n", 13: "\\r"}.get(number, f"\\x{number:02x}")

    def block_of(self, address):
        for start, block in self.blocks.items():
            if start <= address < start + block["size"]:
                return start
        return None

    # Following the frames and what the program writes.
    def write(self, addresses):
        addresses = set(addresses)
        self.written |= addresses
        self.step_writes |= addresses

    def follow_frames(self):
        """Matches the program's frames now on the stack with those of the last stop; a new one is
        a call, whose parameters count as written and whose locals do not."""
        now, frame = [], gdb.newest_frame()
        while frame is not None:
            if self.is_ours(frame):
                now.insert(0, frame)
            if frame.name() == "main":
                break
            frame = frame.older()
        kept = []
        for depth, frame in enumerate(now):
            if depth < len(self.frames) and self.frames[depth].frame == frame and len(kept) == depth:
                kept.append(self.frames[depth])
                continue
            self.frame_count += 1
            new = Frame(self.frame_count, frame)
            for symbol in self.variables(frame):
                value = symbol.value(frame)
                if value.address is None:
                    continue
                bytes_of = range(int(value.address), int(value.address) + value.type.sizeof)
                if symbol.is_argument:
                    self.write(bytes_of)
                else:
                    self.written.difference_update(bytes_of)
            kept.append(new)
        called = len(kept) > 0 and (len(self.frames) < len(kept) or self.frames[len(kept) - 1] is not kept[-1])
        self.frames = kept
        return called

    def in_memory(self):
        """Each parameter and local of the frames that is in memory, with its address and type."""
        for record in self.frames:
            for symbol in self.variables(record.frame):
                value = symbol.value(record.frame)
                if value.address is not None:
                    yield record, symbol, int(value.address), value.type.strip_typedefs()

    def note_changes(self):
        """Every byte of a local or of a heap block that has changed since the last stop has been
        written, by a line or by a library call that it made."""
        for record, symbol, address, kind in self.in_memory():
            size = kind.sizeof
            now, before = self.read(address, size), record.snapshot.get(symbol.name)
            if now is not None and before is not None and before[0] == address:
                # A store writes a whole cell, though only some of its bytes may change.
                cell = kind.target().strip_typedefs().sizeof if kind.code == gdb.TYPE_CODE_ARRAY else size
                for start in range(0, size, max(cell, 1)):
                    if now[start : start + cell] != before[1][start : start + cell]:
                        self.write(range(address + start, address + start + cell))
            record.snapshot[symbol.name] = (address, now)
        for start, block in self.blocks.items():
            now, before = self.read(start, block["size"]), self.block_snapshots.get(start)
            if now is not None and before is not None and not block["freed"]:
                self.write(start + n for n in range(block["size"]) if now[n] != before[n])
                # A string stored from the block's start ends in its NUL, which may have been one already.
                text = now.split(b"\0")[0]
                if text and len(text) < block["size"] and self.is_set(start, len(text)) and start + len(text) not in self.written:
                    self.write([start + len(text)])
            self.block_snapshots[start] = now

    def plan(self, record, line_text, line_number):
        """What the line about to run in the frame assigns, worked out before it runs."""
        plans = []
        code = re.sub(r'"(?:[^"\\]|\\.)*"', '""', line_text.split("//")[0])
        declared = [symbol.name for symbol in self.variables(record.frame)
                    if symbol.line == line_number and not symbol.is_argument]
        if declared:  # a local's declaration, which its initialiser writes whole
            plans += [("write", name) for name in declared if "=" in code]
        else:
            plans += [("write", target) for target in ASSIGNED.findall(code)]
        allocation = re.search(r"\bmalloc\s*\(([^()]*)\)", code)
        if allocation and ASSIGNED.search(code):
            plans.append(("allocate", ASSIGNED.search(code).group(1), allocation.group(1)))
        release = re.search(r"\bfree\s*\(([^()]*)\)", code)
        if release:
            plans.append(("free", release.group(1)))
        resolved = []
        gdb_frame = record.frame
        gdb_frame.select()
        for plan in plans:
            try:
                if plan[0] == "write":
                    target = gdb.parse_and_eval(plan[1])
                    if target.address is not None:
                        resolved.append(("write", int(target.address), target.type.sizeof))
                elif plan[0] == "allocate":
                    resolved.append(("allocate", plan[1], int(gdb.parse_and_eval(plan[2])), line_number))
                else:
                    resolved.append(("free", int(gdb.parse_and_eval(plan[1]))))
            except gdb.error:
                pass
        return resolved

    def carry_out(self, record):
        for plan in record.pending:
            if plan[0] == "write":
                self.write(range(plan[1], plan[1] + plan[2]))
            elif plan[0] == "allocate":
                record.frame.select()
                start = int(gdb.parse_and_eval(plan[1]))
                if start:
                    self.blocks[start] = {"size": plan[2], "freed": False, "line": plan[3]}
                    self.written.difference_update(range(start, start + plan[2]))
                    self.block_snapshots[start] = self.read(start, plan[2])
            elif plan[1] in self.blocks:
                # What free stores in the block is the allocator's, not the program's.
                block = self.blocks[plan[1]]
                block["freed"] = True
                released = set(range(plan[1], plan[1] + block["size"]))
                self.written -= released
                self.step_writes -= released
        record.pending = []

    # A point of the trace.
    def point(self, event, line_number):
        newest = self.frames[-1]
        stack = []
        for record in self.frames:
            names, encoded = [], {}
            for symbol in self.variables(record.frame):
                names.append(symbol.name)
                encoded[symbol.name] = self.encoded(symbol.value(record.frame))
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
            })
        heap, blocks = {}, {}
        for start, block in self.blocks.items():
            memory = self.read(start, block["size"]) or bytes(block["size"])
            # A freed block's bytes are the allocator's: those up to the first NUL are kept as
            # leftovers, and past it, where some change from run to run, none.
            kept = memory.index(b"\0") + 1 if block["freed"] and b"\0" in memory else len(memory)
            cells = []
            for n, byte in enumerate(memory):
                cell = ["C_DATA", hex_address(start + n), "char", self.character(byte)]
                if block["freed"]:
                    cell = cell[:3] + [UNALLOCATED] + ([{"leftover": cell[3]}] if n < kept else [])
                elif start + n not in self.written:
                    cell = cell[:3] + [UNINITIALISED, {"leftover": cell[3]}]
                cells.append(cell)
            heap[hex_address(start)] = ["C_ARRAY", hex_address(start)] + cells
            text = memory[:kept].split(b"\0")[0]
            blocks[hex_address(start)] = {
                "size": block["size"],
                "freed": block["freed"],
                "allocated_at": block["line"],
                "text": text.decode("utf-8", "replace"),
                "text_set": not block["freed"] and len(text) > 0 and self.is_set(start, len(text)),
            }
        stdout, stderr = self.output_so_far("stdout", True), self.output_so_far("stderr", False)
        point = {
            "line": line_number,
            "event": event,
            "func_name": newest.function,
            "globals": {},
            "ordered_globals": [],
            "stack_to_render": stack,
            "heap": heap,
            "stdout": stdout,
            # Beyond the common format:
            "source": self.lines[line_number - 1] if 0 < line_number <= len(self.lines) else "",
            "stderr": stderr,
            "interleaving": self.interleave(stdout, stderr),
            "stdin_read": self.input_read(),
            "heap_blocks": blocks,
            "written": self.last_written,
            "assigning": self.assigning,
        }
        if self.returned is not None:
            point["returned"] = self.returned
        self.points.append(point)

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
        return [list(entry) for entry in self.interleaving]

    def written_names(self, addresses=None):
        """Which variables, cells and heap bytes this step wrote (or the addresses given hold):
        [frame_id, name, index or null], or ["heap", address, byte]."""
        new = self.step_writes if addresses is None else addresses
        found = []
        for record, symbol, address, kind in self.in_memory():
            if kind.code == gdb.TYPE_CODE_ARRAY:
                size = kind.target().sizeof
                low, high = kind.range()
                for n in range(low, high + 1):
                    if any(address + n * size + k in new for k in range(size)):
                        found.append([record.number, symbol.name, n])
            elif any(address + k in new for k in range(kind.sizeof)):
                found.append([record.number, symbol.name, None])
        for start, block in self.blocks.items():
            for n in range(block["size"]):
                if start + n in new:
                    found.append(["heap", hex_address(start), n])
        return found

    def run(self):
        silently("set pagination off")
        silently("set confirm off")
        silently("set width 0")
        silently("tbreak main")
        quote = shlex.quote
        silently(f"run < {quote(os.path.join(self.folder, 'stdin'))} > {quote(os.path.join(self.folder, 'stdout'))}"
                 f" 2> {quote(os.path.join(self.folder, 'stderr'))}")
        self.check_build()
        finishing = {}  # frame number -> FinishBreakpoint of a call of the program's own
        truncated = False
        self.last_written = []
        while True:
            if not self.inferior.pid:
                break
            frame = gdb.newest_frame()
            if not self.is_ours(frame):
                if any(self.is_ours(f) for f in self.stack_of(frame)):
                    silently("finish")
                else:
                    silently("continue")
                continue
            sal = frame.find_sal()
            mid_line = sal.pc != frame.pc()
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
            self.assigning = self.written_names({address for plan in newest.pending if plan[0] == "write"
                                                 for address in range(plan[1], plan[1] + plan[2])})
            self.point("call" if called else ("return" if self.returned else "step_line"), sal.line)
            self.returned = None
            if len(self.points) >= STEPS_AT_MOST:
                truncated = True
                break
            if called and newest.function != "main":
                finishing[newest.number] = Returned(self, newest, frame)
            silently("step")
        try:
            exit_status = int(gdb.parse_and_eval("$_exitcode"))
        except (gdb.error, TypeError):
            exit_status = None
        if truncated:
            self.points.append({"event": "instruction_limit_reached", "exception_msg": LIMIT_MESSAGE})
        elif self.points:
            # The program has ended: main has returned, and no frame is left.
            last = dict(self.points[-1])
            self.frames = []
            stdout, stderr = self.output_so_far("stdout", False), self.output_so_far("stderr", False)
            last.update({"event": "return", "stack_to_render": [], "written": [], "assigning": [],
                         "stdout": stdout, "stderr": stderr, "interleaving": self.interleave(stdout, stderr),
                         "exit_status": exit_status, "func_name": "main"})
            last.pop("returned", None)
            for block in last["heap_blocks"].values():
                block["text_set"] = False
            self.points.append(last)
        return {"exit_status": exit_status}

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
            try:
                value = self.recorder.encoded(self.return_value, always_set=True)
            except gdb.error:
                value = None
        self.recorder.returned = {"function": self.record.function, "value": value}
        return True

    def out_of_scope(self):
        pass


def is_utf8(data):
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def record(program_file, source_file, input_bytes, trace_file, folder):
    """Records the run and writes the trace."""
    open(os.path.join(folder, "stdin"), "wb").write(input_bytes)
    recorder = Recorder(os.path.realpath(source_file), input_bytes, folder)
    try:
        outcome = recorder.run()
    except Refused as refusal:
        open(os.path.join(folder, "refused"), "w", encoding="utf-8").write(str(refusal))
        return
    trace = {
        "code": "\n".join(recorder.lines),
        "trace": recorder.points,
        "program": os.path.basename(program_file),
        "source_file": os.path.relpath(source_file, os.path.dirname(os.path.dirname(source_file))),
        # The input as text, its bytes that are not UTF-8 escaped; then also the bytes themselves.
        "stdin": input_bytes.decode("utf-8", "backslashreplace"),
        **({} if is_utf8(input_bytes) else {"stdin_hex": input_bytes.hex()}),
        "exit_status": outcome["exit_status"],
    }
    # A step a line, so that a change to the program shows, step by step, as a change to the file.
    points = trace.pop("trace")
    head = json.dumps(trace, ensure_ascii=False, separators=(",", ":"))
    with open(trace_file, "w", encoding="utf-8") as out:
        out.write(head[:-1] + ',"trace":[\n')
        out.write(",\n".join(json.dumps(point, ensure_ascii=False, separators=(",", ":")) for point in points))
        out.write("\n]}\n")
