# Loaded by gdb (gdb -x), which then calls record(): runs the program on the given input, steps
# through main and into the program's own functions, and writes what each step shows as a trace
# (the layout is in docs/steps.md). The layers, each loaded from beside this file:
#   steps_gdb.py     drives gdb: the start, the stepping, the breakpoints, the run's bounds;
#   steps_frames.py  the program's frames and their locals;
#   steps_memory.py  reads the program's memory, its output and how much of its input it has read;
#   steps_writes.py  what the program has written (set or leftover), and its heap blocks;
#   steps_values.py  a value in the trace's form, one printer a kind of type;
# and here, each point of the trace, made of them at each stop that the driver hands over.
import json
import os
import re
import shutil
import signal
import sys

import gdb

sys.dont_write_bytecode = True  # no __pycache__ in the source folder: steps_bytecode says where
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import steps_bytecode  # noqa: E402,F401
from steps_bounds import CELLS, LIMIT  # noqa: E402
from steps_frames import Stack  # noqa: E402
from steps_gdb import Driver, Program, Refused, check_build, silently, start  # noqa: E402
from steps_memory import Input, Memory, Outputs  # noqa: E402
from steps_stores import Stores  # noqa: E402
from steps_trace import input_fields, leaves  # noqa: E402
from steps_values import Values, as_json, not_shown  # noqa: E402
from steps_writes import Changes, Heap, Written, planned  # noqa: E402


class Recorder:
    def __init__(self, program, input_bytes, folder, remote, out):
        self.program = program
        self.lines = open(program.source_file, encoding="utf-8", errors="replace").read().split("\n")
        self.out = out  # the trace's points are written as they are made
        inferior = gdb.selected_inferior()
        self.memory = Memory(inferior)
        self.written = Written()
        self.heap = Heap(self.written, self.memory)
        self.values = Values(self.memory, self.written, self.heap)
        self.stack = Stack(program, self.written, self.values.printers)
        self.changes = Changes(self.stack, self.memory, self.written, self.heap, self.values.printers)
        self.outputs = Outputs(folder, self.memory, bool(remote))
        self.input = Input(inferior, self.memory, input_bytes, bool(remote))
        self.stores = Stores(self.written, self.memory, gdb.newest_frame().architecture().name())
        self.last_point, self.point_count = None, 0
        self.last_written, self.assigning = [], []

    @property
    def last_line(self):
        return self.last_point["line"] if self.last_point is not None else None

    # The stops that the driver hands over.
    def at_line(self, frame, sal, mid_line, returned):
        """A stop in the program's own code; returns whether it is a point of the trace (not the
        middle of a line that a library call has come back to)."""
        with self.memory.still():  # each page of memory read once a stop
            if self.stores.followed:
                self.stores.settle(frame)
            called = self.stack.follow(frame, sal.line)
            self.changes.note()
            newest = self.stack.frames[-1]
            if not mid_line:
                for address, size in newest.pending:
                    self.written.write(range(address, address + size))
                newest.pending = []
            elif returned is None:
                if self.stores.followed:
                    self.stores.foretell(frame)
                return False
            self.last_written = self.changes.written_names(self.written.step)
            about_to_set = newest.pending
            if self.stores.followed:  # the stores, as they run or foretold; what the line is about to set, said
                about_to_set = self.stores.about_to_run(frame, sal)
            elif not mid_line:  # else what the line assigns, by its text, counted written once it has run
                declared = [local.name for local in newest.locals if local.line == sal.line and not local.is_argument]
                newest.pending = about_to_set = planned(frame, self.lines[sal.line - 1], declared)
            self.assigning = self.changes.written_names({address for start, size in about_to_set
                                                         for address in range(start, start + size)})
            self.point("call" if called else ("return" if returned else "step_line"), sal.line, returned)
            return True

    def at_signal(self, name, words, frame):
        """The point where a signal that ends the program struck, in the newest frame of its own code,
        with the state at that moment."""
        with self.memory.still():  # each page of memory read once a stop
            line = frame.find_sal().line
            if self.stores.followed:
                self.stores.settle(gdb.newest_frame())
            self.stack.follow(frame, line)
            self.changes.note()
            self.last_written, self.assigning = self.changes.written_names(self.written.step), []
            status = 128 + getattr(signal, name, 0)
            message = f"{name} ({words}) in line {line}: the program was ended by the signal, exit status {status}"
            # A C++ exception that no handler caught: std::terminate, which has said which, aborts.
            uncaught = UNCAUGHT.findall(self.outputs.streams["stderr"].so_far(False)) if name == "SIGABRT" else []
            if uncaught:
                kind, what = uncaught[-1]
                message = (f"uncaught exception {kind}{f' ({what})' if what else ''} in line {line}: std::terminate "
                           f"ended the program with {name} ({words}), exit status {status}")
            self.point("uncaught_exception", line, None, {"exception_msg": message, "exit_status": status, "signal": name},
                       ended_by_signal=True)

    # A point of the trace.
    def encoded_frames(self):
        """The shown frames, in the trace's form, and the fields of the globals."""
        stack = []
        newest = self.stack.frames[-1]
        # The newest frame's locals first, then main's and those between: each within the step's
        # cells, and one that would pass them not shown.
        room, drawn = CELLS, {}
        for record in [*reversed(self.stack.shown()), self.stack.globals]:
            for local in record.locals:
                value = self.values.local(record, local, self.changes.now.get((record.number, local.name)))
                # A type's own cells are known once; a library type's or a reference's are counted.
                room -= len(local.printer.cells) if local.printer.own else len(leaves(value))
                drawn[record.number, local.name] = value if room >= 0 else not_shown(local.address or 0, local.type)
        texts = []
        for record in self.stack.shown():
            # A frame whose values are those of the last point, at the same line, is that frame again.
            key = (record is newest, record.line, [id(drawn[record.number, local.name]) for local in record.locals])
            if record.drawn is not None and record.drawn[0] == key:
                stack.append(record.drawn[1])
                texts.append(record.drawn[2])
                continue
            if record.scope_fields is None or record.scope_fields[0] is not record.locals:  # made once a scope
                record.scope_fields = record.locals, [local.name for local in record.locals], \
                    {local.name: local.type for local in record.locals}, \
                    {local.name: local.printer.cut for local in record.locals if getattr(local.printer, "cut", None)}
            _, names, types, cut = record.scope_fields
            encoded = {local.name: drawn[record.number, local.name] for local in record.locals}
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
            record.drawn = key, stack[-1], self.frame_json(record, stack[-1])
            texts.append(record.drawn[2])
        globals_ = self.stack.globals.locals
        globals_cut = {local.name: local.printer.cut for local in globals_ if getattr(local.printer, "cut", None)}
        return stack, texts, {
            "globals": {local.name: drawn[0, local.name] for local in globals_},
            "ordered_globals": [local.name for local in globals_],
            **({"global_types": {local.name: local.type for local in globals_}} if globals_ else {}),
            **({"globals_cut": globals_cut} if globals_cut else {}),
        }

    @staticmethod
    def frame_json(record, frame):
        """A frame as JSON: each local, its name and value, made into JSON once while it stays the same."""
        texts = []
        for name, value in frame["encoded_locals"].items():
            kept = record.value_texts.get(name)
            if kept is None or kept[0] is not value:
                kept = record.value_texts[name] = value, f"{as_json(name)}:{as_json(value)}"
            texts.append(kept[1])
        # Its other fields in its own order, as JSON once for each scope and highlight that it has:
        # those before its locals, and those after its line, which follows them and changes each step.
        key = frame["is_highlighted"], id(record.locals)
        if record.field_texts is None or record.field_texts[0] != key:
            keys = list(frame)
            at = keys.index("encoded_locals")
            before, after = (as_json({key: frame[key] for key in part}) for part in (keys[:at], keys[at + 2:]))
            record.field_texts = key, before[:-1] + ',"encoded_locals":{', "," + after[1:]
        _, before, after = record.field_texts
        return before + ",".join(texts) + '},"line":' + as_json(frame["line"]) + after

    def point(self, event, line_number, returned, extra=None, ended_by_signal=False):
        newest = self.stack.frames[-1]
        stack, stack_texts, globals_ = self.encoded_frames()
        heap, blocks, heap_texts = self.values.blocks(self.heap.blocks, self.changes)
        hidden_blocks = len(self.heap.blocks) - len(blocks)
        point = {
            "line": line_number,
            "event": event,
            "func_name": newest.function,
            **globals_,
            "stack_to_render": stack,
            "heap": heap,
            **self.outputs.fields(True, ended_by_signal),
            # Beyond the common format:
            "source": self.lines[line_number - 1] if 0 < line_number <= len(self.lines) else "",
            "stdin_read": self.input.read(),
            "heap_blocks": blocks,
            "written": self.last_written,
            "assigning": self.assigning,
        }
        if len(self.stack.frames) > len(stack):
            point["frames_not_shown"] = len(self.stack.frames) - len(stack)
        if hidden_blocks:
            point["blocks_not_shown"] = hidden_blocks
        if returned is not None:
            point["returned"] = returned
        point.update(extra or {})
        self.emit(point, {"stack_to_render": "[" + ",".join(stack_texts) + "]",
                          **{key: "{" + ",".join(texts) + "}" for key, texts in heap_texts.items()}})

    def emit(self, point, texts=None):
        """Writes the point; those of its fields that texts has as JSON already, as those: most of a
        point is what the last one held, made into JSON once."""
        if texts:
            text = as_json({key: value for key, value in point.items() if key not in texts})
            text = text[:-1] + "".join(f',"{key}":{said}' for key, said in texts.items()) + "}"
        else:
            text = as_json(point)
        self.out.write(("" if self.point_count == 0 else ",\n") + text)
        self.last_point = point
        self.point_count += 1
        # What the next step writes, from here on: a library call's write, followed while the step
        # runs, counts as the step's.
        self.written.next_step()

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
            self.stack.frames = []
            for name in ("returned", "frames_not_shown", "stdout_from", "stderr_from"):
                last.pop(name, None)
            last.update({"event": "return", "stack_to_render": [], "written": [], "assigning": [], "func_name": "main",
                         "exit_status": exit_status, **self.outputs.fields(False),
                         **({"signal": ended_by} if ended_by else {})})
            last["heap_blocks"] = {address: dict(block, text_set=False) for address, block in last["heap_blocks"].items()}
            self.emit(last)
        return exit_status


# What libstdc++'s std::terminate says of an exception that no handler caught, before it aborts.
UNCAUGHT = re.compile(r"terminate called after throwing an instance of '(.+?)'\n(?:  what\(\):  (.*)\n)?")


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
        with open(points_file, "w", encoding="utf-8", buffering=1 << 18) as points:  # a write each few dozen points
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
        with open(trace_file, "wb") as out, open(points_file, "rb") as points:
            out.write((text[:-1] + ',"trace":[\n').encode("utf-8"))
            shutil.copyfileobj(points, out, 1 << 20)
            out.write(b"\n]}\n")
    finally:
        if os.path.exists(points_file):
            os.remove(points_file)
