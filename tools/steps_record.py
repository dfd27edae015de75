# Loaded by gdb (gdb -x), which then calls record(): runs the program on the given input, steps
# through main and into the program's own functions, and writes what each step shows as a trace
# (the layout is in docs/steps.md). The layers, each loaded from beside this file:
#   steps_gdb.py     drives gdb: the start, the stepping, the breakpoints, the run's bounds;
#   steps_memory.py  reads the program's memory, its output and how much of its input it has read;
#   steps_writes.py  what the program has written (set or leftover), and its heap blocks;
#   steps_values.py  a value in the trace's form, one printer a kind of type;
# and here, the frames and their locals, and each point of the trace made of them.
#
# A local is read once a stop, from its memory, at the address found when its frame first ran
# that part of its function; a waiting frame's locals and line are those of its call, so that a
# step costs what it changed, however deep the stack.
import json
import os
import signal
import sys

import gdb

sys.dont_write_bytecode = True  # no __pycache__ in the source folder
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from steps_bounds import BLOCK_BYTES, ELEMENTS, FRAMES, HEAP_BLOCKS, LIMIT, LOCAL_BYTES, UNALLOCATED, UNINITIALISED  # noqa: E402
from steps_gdb import Driver, Program, Refused, check_build, silently, start  # noqa: E402
from steps_memory import Input, Memory, Outputs  # noqa: E402
from steps_trace import input_fields  # noqa: E402
from steps_values import Printers, character, hex_address, not_shown, type_name  # noqa: E402
from steps_writes import Heap, Written, planned  # noqa: E402

UNREADABLE = (gdb.error, gdb.MemoryError, RuntimeError, ValueError, OverflowError, TypeError)


class Local:
    """A parameter or local of a frame: where it is, and how its value is read and encoded."""

    def __init__(self, symbol, value, printers):
        kind = value.type.strip_typedefs()
        self.name, self.line, self.is_argument = symbol.name, symbol.line, symbol.is_argument
        self.printer, self.type = printers.of(value.type), type_name(value.type)
        self.address = int(value.address) if value.address is not None else None
        self.symbol = symbol if self.address is None else None  # read through gdb, as it is in no memory
        self.is_reference = kind.code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF)
        if self.is_reference:  # another name of its referent, whose address gdb gives as its own
            self.printer, self.symbol = printers.of(kind.target()), symbol
        self.is_pointer = kind.code == gdb.TYPE_CODE_PTR
        self.points_to = kind.target() if self.is_pointer else None
        self.size = min(kind.sizeof, LOCAL_BYTES)  # what is followed for the program's writes
        self.is_bytes = kind.code == gdb.TYPE_CODE_ARRAY and kind.target().strip_typedefs().sizeof == 1
        self.extent = max(self.size, self.printer.extent)

    @property
    def followed(self):
        """Whether its own memory is followed: not a reference's, which its referent's local covers."""
        return self.address is not None and not self.is_reference


class Frame:
    """A frame of the program's own code, from its call until its return."""

    def __init__(self, number, frame):
        self.number, self.frame, self.function = number, frame, frame.name()
        self.pending = []  # what the line now running assigns, once it has run
        self.returns = None  # the breakpoint where it returns
        self.snapshot = {}  # each local's bytes at the last stop
        self.encoded = {}  # a local wholly set -> its bytes and what they were encoded as
        self.scopes = {}  # a block of its function -> the locals in scope there
        self.locals = []  # those in scope where it is now
        self.line = None  # where it is now: for a waiting frame, the line of its call
        older = frame.older()
        self.resume = older.pc() if older is not None else None  # where it returns to


class Known:
    """What the printers ask of the run: memory, whether the program has written it, the heap."""

    def __init__(self, memory, written, heap):
        self.read, self.c_string = memory.read, memory.c_string
        self.is_set, self.block_of = written.is_set, heap.block_of


class Recorder:
    def __init__(self, program, input_bytes, folder, remote, out):
        self.program = program
        self.lines = open(program.source_file, encoding="utf-8", errors="replace").read().split("\n")
        self.out = out  # the trace's points are written as they are made
        inferior = gdb.selected_inferior()
        self.memory = Memory(inferior)
        self.written = Written()
        self.heap = Heap(self.written, self.memory)
        self.known = Known(self.memory, self.written, self.heap)
        self.printers = Printers()
        self.outputs = Outputs(folder, self.memory, bool(remote))
        self.input = Input(inferior, self.memory, input_bytes)
        self.frames = []  # outermost first
        self.frame_count = 0
        self.last_point, self.point_count = None, 0
        self.last_written, self.assigning = [], []
        self.now = {}  # (frame number, name) -> a shown local's bytes at this stop
        self.shown_blocks, self.block_bytes = [], {}

    @property
    def last_line(self):
        return self.last_point["line"] if self.last_point is not None else None

    # The frames and their locals.
    def scope(self, record, frame):
        """The frame's parameters and locals in scope where it is, in the order of their declaration."""
        try:
            block = frame.block()
        except RuntimeError:
            return []
        key = (block.start, block.end)
        if key not in record.scopes:
            found, names = [], set()
            while block is not None:
                for symbol in block:
                    if (symbol.is_argument or symbol.is_variable) and symbol.name not in names \
                            and symbol.addr_class != gdb.SYMBOL_LOC_STATIC:
                        try:
                            found.append(Local(symbol, symbol.value(frame), self.printers))
                        except gdb.error:
                            continue
                        names.add(symbol.name)
                if block.function is not None:
                    break
                block = block.superblock
            record.scopes[key] = sorted(found, key=lambda local: (not local.is_argument, local.line))
        return record.scopes[key]

    def follow_frames(self, top, line):
        """Matches the program's frames now on the stack with those of the last stop; a new one is
        a call, whose parameters count as written and whose locals do not. The stack is walked
        from its newest frame of the program down to the first that was there at the last stop."""
        fresh, frame, kept = [], top, []
        while frame is not None:
            if self.program.is_ours(frame):
                known = next((n for n in range(len(self.frames) - 1, -1, -1) if self.frames[n].frame == frame), None)
                if known is not None:
                    kept = self.frames[: known + 1]
                    if fresh:  # it waits now, in the line of its call
                        kept[-1].line = frame.find_sal().line
                    break
                fresh.append(frame)
            if frame.name() == "main":
                break
            frame = frame.older()
        for n, frame in enumerate(reversed(fresh)):
            self.frame_count += 1
            record = Frame(self.frame_count, frame)
            record.locals = self.scope(record, frame)
            if n < len(fresh) - 1:
                record.line = frame.find_sal().line
            for local in record.locals:
                if local.address is not None:
                    written = range(local.address, local.address + local.printer.size)
                    if local.is_argument:
                        self.written.write(written)
                    else:
                        self.written.addresses.difference_update(written)
            kept.append(record)
        self.frames = kept
        newest = kept[-1]
        newest.locals, newest.line = self.scope(newest, top), line
        for local in newest.locals:
            if local.is_reference:  # bound by the frame's own code, so only while it runs
                try:
                    local.address = int(local.symbol.value(top).address)
                except (gdb.error, TypeError):
                    local.address = None
        return bool(fresh)

    def shown_frames(self):
        """The frames that a point holds: main and the newest ones."""
        if len(self.frames) <= FRAMES:
            return self.frames
        return self.frames[:1] + self.frames[-(FRAMES - 1):]

    def shown_locals(self):
        for record in self.shown_frames():
            for local in record.locals:
                yield record, local

    # What the step changed.
    def note_changes(self):
        """Reads each shown local and heap block, once: every byte of one that has changed since the
        last stop has been written, by a line or by a library call that it made."""
        newest = self.frames[-1]
        self.written.planned = {a for start, size in newest.pending for a in range(start, start + size)}
        self.now = {}
        for record, local in self.shown_locals():
            if not local.followed:
                continue
            now = self.memory.read(local.address, local.extent)
            self.now[record.number, local.name] = now
            before = record.snapshot.get(local.name)
            if now is not None and before is not None and before[0] == local.address:
                size = local.size
                if now[:size] != before[1][:size]:
                    self.written.local_changed(local.address, local.printer.cells, before[1][:size], now[:size],
                                               local.is_bytes)
            record.snapshot[local.name] = (local.address, now)
        self.shown_blocks = self.pointed_blocks()
        self.block_bytes = {}
        for start in self.shown_blocks:
            now = self.memory.read(start, min(self.heap.blocks[start]["size"], BLOCK_BYTES))
            self.block_bytes[start] = now
            self.heap.changed(start, now)

    def pointer_of(self, record, local):
        now = self.now.get((record.number, local.name))
        return int.from_bytes(now[: local.printer.size], self.printers.order) if now else None

    def pointed_blocks(self):
        """The heap blocks that the shown locals point to, then the newest that are not freed."""
        found = []
        for record, local in self.shown_locals():
            if local.is_pointer and local.followed:
                target = self.pointer_of(record, local)
                start = self.heap.block_of(target) if target is not None else None
                if start is not None and start not in found:
                    found.append(start)
        return (found + self.heap.newest_live(HEAP_BLOCKS, found))[:HEAP_BLOCKS]

    def block_kinds(self):
        """The type of the elements of each heap block that a shown local points to the start of
        as a pointer to something wider than a byte."""
        kinds = {}
        scalar = (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_FLT, gdb.TYPE_CODE_BOOL, gdb.TYPE_CODE_ENUM, gdb.TYPE_CODE_PTR)
        for record, local in self.shown_locals():
            if local.is_pointer and local.followed:
                pointee = local.points_to.strip_typedefs()
                if pointee.sizeof > 1 and pointee.code in scalar:
                    start = self.pointer_of(record, local)
                    if start in self.heap.blocks and start not in kinds:
                        kinds[start] = local.points_to
        return kinds

    def written_names(self, new):
        """Which locals, cells and heap bytes the addresses given hold: [frame_id, name, index or
        null], or ["heap", address, element]."""
        found = []
        if not new:
            return found
        for record, local in self.shown_locals():
            address = local.address
            if not local.followed or new.isdisjoint(range(address, address + max(local.size, local.printer.extent))):
                continue
            if local.printer.compound:
                found += [[record.number, local.name, n] for n, (start, size) in enumerate(local.printer.cells)
                          if not new.isdisjoint(range(address + start, address + start + size))]
            elif not new.isdisjoint(range(address, address + local.size)):
                found.append([record.number, local.name, None])
        kinds = None
        for start in self.shown_blocks:
            if new.isdisjoint(range(start, start + min(self.heap.blocks[start]["size"], BLOCK_BYTES))):
                continue
            kinds = self.block_kinds() if kinds is None else kinds
            size = kinds[start].strip_typedefs().sizeof if start in kinds else 1
            found += [["heap", hex_address(start), n] for n in range(min(self.heap.blocks[start]["size"] // size, ELEMENTS))
                      if not new.isdisjoint(range(start + n * size, start + (n + 1) * size))]
        return found

    # The stops that the driver hands over.
    def at_line(self, frame, sal, mid_line, returned):
        """A stop in the program's own code; returns whether it is a point of the trace (not the
        middle of a line that a library call has come back to)."""
        self.written.step = set()
        called = self.follow_frames(frame, sal.line)
        self.note_changes()
        newest = self.frames[-1]
        if not mid_line:
            for address, size in newest.pending:
                self.written.write(range(address, address + size))
            newest.pending = []
        elif returned is None:
            return False
        self.last_written = self.written_names(self.written.step)
        if not mid_line:
            declared = [local.name for local in newest.locals if local.line == sal.line and not local.is_argument]
            newest.pending = planned(frame, self.lines[sal.line - 1], declared)
        self.assigning = self.written_names({address for start, size in newest.pending
                                             for address in range(start, start + size)})
        self.point("call" if called else ("return" if returned else "step_line"), sal.line, returned)
        return True

    def at_signal(self, name, words, line):
        """The point where a signal that ends the program struck, with the state at that moment."""
        top = next(f for f in (gdb.newest_frame(),) + tuple(self.older(gdb.newest_frame())) if self.program.is_ours(f))
        self.written.step = set()
        self.follow_frames(top, line)
        self.note_changes()
        self.last_written, self.assigning = self.written_names(self.written.step), []
        status = 128 + getattr(signal, name, 0)
        message = f"{name} ({words}) in line {line}: the program was ended by the signal, exit status {status}"
        self.point("uncaught_exception", line, None, {"exception_msg": message, "exit_status": status, "signal": name})

    @staticmethod
    def older(frame):
        while frame is not None:
            frame = frame.older()
            if frame is not None:
                yield frame

    # The values.
    def encoded_local(self, record, local):
        if local.address is None and local.is_reference:
            return not_shown(0, local.printer.name)
        if local.address is None:
            try:
                return self.encoded_value(local.symbol.value(record.frame))
            except UNREADABLE:
                return not_shown(0, local.type)
        data = self.now.get((record.number, local.name)) if local.followed else None
        if data is None:
            data = self.memory.read(local.address, local.printer.extent)
        # A local wholly set stays so while its frame lives: where its bytes are the same, so is
        # what they encode, unless they point to what they show.
        kept = record.encoded.get((local.name, local.address))
        if kept is not None and kept[0] == data:
            return kept[1]
        try:
            if data is None:
                raise gdb.MemoryError("cannot be read")
            encoded = local.printer.encode(self.known, local.address, data, False)
        except UNREADABLE:
            return not_shown(local.address, local.printer.name if local.is_reference else local.type)
        if local.printer.own and local.followed and self.written.is_set(local.address, local.printer.extent):
            record.encoded[local.name, local.address] = (data, encoded)
        return encoded

    def encoded_value(self, value):
        """A value that gdb gives, such as what a function returned, as set."""
        printer = self.printers.of(value.type)
        address = int(value.address) if value.address is not None else 0
        try:
            if not address:
                return printer.encode_value(self.known, value, self.printers.order)
            data = self.memory.read(address, printer.extent)
            if data is None:
                raise gdb.MemoryError("cannot be read")
            return printer.encode(self.known, address, data, True)
        except UNREADABLE:
            return not_shown(address, type_name(value.type))

    def returned_value(self, kind, registers):
        """What a function of the program has just returned, of the type given, from the registers
        where the calling convention puts it: None where it returns nothing."""
        stripped = kind.strip_typedefs()
        if stripped.code == gdb.TYPE_CODE_VOID:
            return None
        printer = self.printers.of(kind)
        try:
            if stripped.code == gdb.TYPE_CODE_FLT:
                data = (int(gdb.parse_and_eval(registers[1])["v2_int64"][0]) % (1 << 64)).to_bytes(8, "little")
            else:
                data = (int(gdb.parse_and_eval(registers[0])) % (1 << 64)).to_bytes(8, self.printers.order)
            return printer.encode(self.known, 0, data, True)
        except UNREADABLE:
            return not_shown(0, type_name(kind))

    # A point of the trace.
    def encoded_frames(self):
        stack = []
        newest = self.frames[-1]
        for record in self.shown_frames():
            names, encoded, types, cut = [], {}, {}, {}
            for local in record.locals:
                names.append(local.name)
                encoded[local.name] = self.encoded_local(record, local)
                types[local.name] = local.type
                if getattr(local.printer, "cut", None):
                    cut[local.name] = local.printer.cut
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
                "line": record.line,
                "types": types,
                **({"cut": cut} if cut else {}),
            })
        return stack

    def encoded_blocks(self):
        """The shown heap blocks: bytes, or the elements of the type that a local points to them as."""
        heap, blocks = {}, {}
        kinds = self.block_kinds()
        for start in self.shown_blocks:
            block = self.heap.blocks[start]
            size = min(block["size"], BLOCK_BYTES)
            memory = self.block_bytes.get(start) or bytes(size)
            kind = kinds.get(start)
            if kind is not None and kind.strip_typedefs().sizeof > 0 and not block["freed"]:
                cells, element = self.typed_cells(start, block, kind), type_name(kind)
            else:
                cells, memory = self.byte_cells(start, block, memory)
                element = "char"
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
                "text_set": element == "char" and not block["freed"] and len(text) > 0 and self.written.is_set(start, len(text)),
            }
        hidden = len(self.heap.blocks) - len(blocks)
        return heap, blocks, hidden

    def typed_cells(self, start, block, kind):
        printer = self.printers.of(kind)
        step = kind.strip_typedefs().sizeof
        count = min(block["size"] // step, ELEMENTS)
        data = self.memory.read(start, step * count) or b""
        cells = []
        for n in range(count):
            try:
                cells.append(printer.encode(self.known, start + n * step, data[n * step: (n + 1) * step], False))
            except UNREADABLE:
                cells.append(not_shown(start + n * step, printer.name))
        return cells

    def byte_cells(self, start, block, memory):
        """A block's bytes as cells; and the bytes kept of it: a freed block's bytes are the
        allocator's, those up to the first NUL kept as leftovers, and past it, where some change
        from run to run, none."""
        kept = memory.index(b"\0") + 1 if block["freed"] and b"\0" in memory else len(memory)
        # The same bytes, written the same, are the same cells: a block that a step leaves alone.
        key = memory, block["freed"], frozenset(self.written.addresses.intersection(range(start, start + ELEMENTS)))
        if block.get("cells", (None,))[0] == key:
            return block["cells"][1], memory[:kept]
        cells = []
        block["cells"] = key, cells
        for n, byte in enumerate(memory[:ELEMENTS]):
            cell = ["C_DATA", hex_address(start + n), "char", character(byte)]
            if block["freed"]:
                cell = cell[:3] + [UNALLOCATED] + ([{"leftover": cell[3]}] if n < kept else [])
            elif start + n not in self.written.addresses:
                cell = cell[:3] + [UNINITIALISED, {"leftover": cell[3]}]
            cells.append(cell)
        return cells, memory[:kept]

    def point(self, event, line_number, returned, extra=None):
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
            **self.outputs.fields(True),
            # Beyond the common format:
            "source": self.lines[line_number - 1] if 0 < line_number <= len(self.lines) else "",
            "stdin_read": self.input.read(),
            "heap_blocks": blocks,
            "written": self.last_written,
            "assigning": self.assigning,
        }
        if len(self.frames) > len(stack):
            point["frames_not_shown"] = len(self.frames) - len(stack)
        if hidden_blocks:
            point["blocks_not_shown"] = hidden_blocks
        if returned is not None:
            point["returned"] = returned
        point.update(extra or {})
        self.emit(point)

    def emit(self, point):
        self.out.write(("" if self.point_count == 0 else ",\n") + json.dumps(point, ensure_ascii=False,
                                                                            separators=(",", ":")))
        self.last_point = point
        self.point_count += 1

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
                         "exit_status": exit_status, **self.outputs.fields(False),
                         **({"signal": ended_by} if ended_by else {})})
            last["heap_blocks"] = {address: dict(block, text_set=False) for address, block in last["heap_blocks"].items()}
            self.emit(last)
        return exit_status


def record(program_file, source_file, input_bytes, trace_file, folder, remote=None):
    """Records the run and writes the trace: a step a line, so that a change to the program shows,
    step by step, as a change to the file. The input is FOLDER/stdin, which tools/steps_run.py
    writes before gdb starts, and gdbserver too where there is one."""
    head = {
        "code": open(source_file, encoding="utf-8", errors="replace").read(),
        "program": os.path.basename(program_file),
        "source_file": os.path.relpath(source_file, os.path.dirname(os.path.dirname(source_file))),
        **input_fields(input_bytes),
    }
    points_file = trace_file + ".points"  # the points as they are made, then joined to the head
    try:
        with open(points_file, "w", encoding="utf-8") as points:
            program = Program(os.path.realpath(source_file))
            start(folder, remote)
            try:
                check_build(program)
            except Refused as refusal:
                open(os.path.join(folder, "refused"), "w", encoding="utf-8").write(str(refusal))
                return
            recorder = Recorder(program, input_bytes, folder, remote, points)
            limit = Driver(program, recorder.heap, recorder, remote).run()
            if limit is not None:
                if gdb.selected_inferior().pid:
                    silently("kill")
                recorder.emit({"event": LIMIT, "exception_msg": limit})
                head["exit_status"] = None
            else:
                head["exit_status"] = recorder.ended()
            recorder.outputs.close()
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
