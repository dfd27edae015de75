# Loaded inside gdb by tools/steps_record.py: the program's own frames on the stack and their
# parameters and locals. A local's address is found once, where its frame first runs that part of
# its function; a waiting frame's locals and line are those of its call; so that a step costs what
# it changed, however deep the stack.
import gdb

from steps_bounds import FRAMES, LOCAL_BYTES
from steps_values import type_name


def compilers_own(name):
    """A local that the compiler adds, not the program: a name that begins with __ is reserved to
    the compiler and the library, such as g++'s __in_chrg and __vtt_parm of a constructor or
    destructor, or __for_range, __for_begin and __for_end of a range-for."""
    return name.startswith("__")


class Local:
    """A parameter or local of a frame: where it is, and how its value is read and encoded."""

    def __init__(self, symbol, value, printers):
        kind = value.type.strip_typedefs()
        self.name, self.line, self.is_argument = symbol.name, symbol.line, symbol.is_argument
        self.printer, self.type = printers.of(value.type), type_name(value.type)
        self.is_static = False  # a function's static, shown in its frame, set from the start

        self.address = int(value.address) if value.address is not None else None
        self.symbol = symbol if self.address is None else None  # read through gdb, as it is in no memory
        self.is_reference = kind.code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF)
        if self.is_reference:  # another name of its referent, whose address gdb gives as its own
            self.printer, self.symbol = printers.of(kind.target()), symbol
        self.size = min(kind.sizeof, LOCAL_BYTES)  # what is followed for the program's writes
        self.is_bytes = kind.code == gdb.TYPE_CODE_ARRAY and kind.target().strip_typedefs().sizeof == 1
        self.extent = max(self.size, self.printer.extent)
        # Whether its own memory is followed: not a reference's, which its referent's local covers,
        # whose address alone changes.
        self.followed = self.address is not None and not self.is_reference


class Frame:
    """A frame of the program's own code, from its call until its return."""

    def __init__(self, number, frame):
        self.number, self.frame, self.function = number, frame, frame.name()
        self.pending = []  # what the line now running assigns, once it has run
        self.returns = None  # the breakpoint where it returns
        self.snapshot = {}  # each local's bytes at the last stop
        self.encoded = {}  # a local -> its bytes and what they were encoded as, kept while no step writes them
        self.drawn = None  # what the last point held of it: its values and line, the frame, its JSON
        self.value_texts = {}  # a local's name -> its value as the last point held it, and the two as JSON
        self.field_texts = None  # its scope and highlight, and the JSON of its fields but its locals and line
        self.scope_fields = None  # its locals where it is, and their names, types and cuts, as a frame of the trace gives them
        self.scopes = {}  # a block of its function -> the locals in scope there
        self.locals = []  # those in scope where it is now
        self.line = None  # where it is now: for a waiting frame, the line of its call
        older = frame.older()
        self.resume = older.pc() if older is not None else None  # where it returns to


def stack_area(frame):
    """The stack that a frame has of its own, from its stack pointer up to its caller's; None where
    that is not known."""
    older = frame.older()
    try:
        return int(frame.read_register("sp")) % (1 << 64), int(older.read_register("sp")) % (1 << 64)
    except (gdb.error, ValueError, AttributeError):
        return None


class Globals:
    """The program's own variables of static storage outside its functions, globals and file
    statics, as a frame of their own, number 0, that is there all the run: each set from the start,
    as the loader sets them (to 0 where the program gives no value)."""

    number, function, line, frame = 0, None, None, None

    def __init__(self, program, written, printers, frame):
        self.snapshot, self.encoded, self.pending, self.locals = {}, {}, [], []
        symtab = frame.find_sal().symtab
        for block in (symtab.global_block(), symtab.static_block()) if symtab is not None else ():
            for symbol in block:
                if not symbol.is_variable or compilers_own(symbol.name) or symbol.symtab is None \
                        or not program.is_ours_file(symbol.symtab):  # declared in a header: the library's
                    continue
                try:
                    local = Local(symbol, symbol.value(), printers)
                except (gdb.error, RuntimeError):
                    continue
                if local.address is not None and not local.is_reference:
                    self.locals.append(local)
                    written.addresses.update(range(local.address, local.address + local.printer.size))
        self.locals.sort(key=lambda local: local.line)


class Stack:
    """The program's frames, outermost (main) first, followed from stop to stop."""

    def __init__(self, program, written, printers):
        self.program, self.written, self.printers = program, written, printers
        self.frames = []
        self.count = 0  # of the frames so far, which numbers them
        self.globals = None  # found at the first stop, in main
        self.statics = set()  # the addresses of the functions' statics found so far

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
                            and not compilers_own(symbol.name):
                        try:
                            local = Local(symbol, symbol.value(frame), self.printers)
                        except gdb.error:
                            continue
                        if symbol.addr_class == gdb.SYMBOL_LOC_STATIC:
                            if local.address is None:
                                continue
                            local.is_static, local.type = True, "static " + local.type
                            if local.address not in self.statics:  # the loader's value, once
                                self.statics.add(local.address)
                                self.written.addresses.update(range(local.address, local.address + local.printer.size))
                        found.append(local)
                        names.add(symbol.name)
                if block.function is not None:
                    break
                block = block.superblock
            record.scopes[key] = sorted(found, key=lambda local: (not local.is_argument, local.line))
        return record.scopes[key]

    def follow(self, top, line):
        """Matches the program's frames now on the stack with those of the last stop; a new one is
        a call, whose parameters count as written and whose locals do not. The stack is walked
        from its newest frame of the program down to the first that was there at the last stop."""
        if self.globals is None:
            self.globals = Globals(self.program, self.written, self.printers, top)
        fresh, frame, kept = [], top, []
        while frame is not None:
            if frame is top or self.program.is_ours(frame):  # the newest is the program's, where it stops
                known = self.known(frame)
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
            self.count += 1
            record = Frame(self.count, frame)
            record.locals = self.scope(record, frame)
            if n < len(fresh) - 1:
                record.line = frame.find_sal().line
            area = stack_area(frame)
            for local in record.locals:
                if local.followed and not local.is_static:  # not a reference, whose referent is another's
                    written = range(local.address, local.address + local.printer.size)
                    if local.is_argument:
                        self.written.write(written)
                    elif area is None or area[0] <= local.address < area[1]:
                        # A new frame's own local holds a leftover; what it names elsewhere (a
                        # lambda's captured copy, in its closure) is as it was.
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

    def known(self, frame):
        """Which of the frames at the last stop it is, or None: one that the newest called is new,
        without a look at every frame below."""
        frames = self.frames
        if frames and frames[-1].frame == frame:
            return len(frames) - 1
        if len(frames) > 1 and frames[-2].frame == frame:  # the newest has returned: told without an unwind
            return len(frames) - 2
        older = frame.older()
        if not frames or older is not None and older == frames[-1].frame:
            return None
        return next((n for n in range(len(frames) - 3, -1, -1) if frames[n].frame == frame), None)

    def shown(self):
        """The frames that a point holds: main and the newest ones."""
        if len(self.frames) <= FRAMES:
            return self.frames
        return self.frames[:1] + self.frames[-(FRAMES - 1):]

    def shown_locals(self):
        """Each global, then each local of the shown frames, with its frame."""
        for local in self.globals.locals if self.globals is not None else ():
            yield self.globals, local
        for record in self.shown():
            for local in record.locals:
                yield record, local
