# Loaded inside gdb by tools/steps_record.py: the program's calls that the recorder follows
# without stopping a step. Of the allocator's functions: on each call in the program's own code and
# just after it, where the arguments are in registers, or else in the functions themselves (a
# Windows program's, in its import table). Of the program's own functions: just after each call,
# where the value that it returns is in registers.
import re

import gdb

# Where a function's first two integer arguments and its integer result are, on each
# architecture: what the allocator's calls are followed by, since the C library has no debug
# information here.
CALLS = {"i386:x86-64": (["$rdi", "$rsi", "$rdx"], "$rax"), "aarch64": (["$x0", "$x1", "$x2"], "$x0"),
         "arm": (["$r0", "$r1", "$r2"], "$r0"), "s390:64-bit": (["$r2", "$r3", "$r4"], "$r2"),
         "s390:31-bit": (["$r2", "$r3", "$r4"], "$r2"), "riscv:rv64": (["$a0", "$a1", "$a2"], "$a0"),
         "powerpc:common64": (["$r3", "$r4", "$r5"], "$r3"),
         "i386": (["*(unsigned int *)($esp + 4)", "*(unsigned int *)($esp + 8)", "*(unsigned int *)($esp + 12)"], "$eax")}
ALLOCATORS = {"malloc": "malloc", "calloc": "calloc", "realloc": "realloc", "_Znwm": "new", "_Znam": "new[]",
              "_Znwj": "new", "_Znaj": "new[]"}
CALLED = re.compile(r"^(?:call|bl|brasl|jal|blr?)\s+(?:0x)?([0-9a-f]+) <([^>+]+?)(?:@plt)?>$")  # a call's target
# Where a function's value is when it returns, a scalar's or a pointer's and a floating one's, on
# each architecture where the recorder reads it there.
RETURNED = {"i386:x86-64": ("$rax", "$xmm0")}
IN_REGISTERS = (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_CHAR, gdb.TYPE_CODE_BOOL, gdb.TYPE_CODE_ENUM, gdb.TYPE_CODE_PTR,
                gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF, gdb.TYPE_CODE_FLT)
# What each of the C library's functions that fill the caller's memory writes there, a store that
# ran, whatever the bytes were before: the argument that it writes at and, where the call says it,
# the argument that counts the bytes; or else, once it has returned, how many: the string there
# and its NUL (a sprintf's, a strcpy's), the count that it returned, or as many as it was asked.
STRING_LEFT, COUNT_RETURNED, ITEMS_READ = "the string and its NUL", "the count returned", "the items read, each of a size"
WRITERS = {"memset": (0, 2), "memcpy": (0, 2), "memmove": (0, 2), "strncpy": (0, 2),
           "strcpy": (0, STRING_LEFT), "strcat": (0, STRING_LEFT), "strncat": (0, STRING_LEFT),
           "sprintf": (0, STRING_LEFT), "snprintf": (0, STRING_LEFT), "fgets": (0, STRING_LEFT),
           "read": (1, COUNT_RETURNED), "fread": (0, ITEMS_READ)}
WRITE_BYTES = 1 << 16  # of a call's write, marked: past the bytes of any local or block that a step reads
# The C library's functions that allocate a block and hand it to the program, which frees it: the
# string that it returns (strdup), or the block that it leaves where its first argument points,
# with the size where its second points (getline) or that it returned, less its NUL (asprintf).
RETURNS_STRING, LEAVES_SIZED, LEAVES_STRING = "returns a string", "leaves a sized block", "leaves a string"
GIVERS = {"strdup": RETURNS_STRING, "strndup": RETURNS_STRING, "realpath": RETURNS_STRING,
          "getline": LEAVES_SIZED, "getdelim": LEAVES_SIZED, "asprintf": LEAVES_STRING, "vasprintf": LEAVES_STRING}
# The scanf family: which argument is the format; each conversion that it counts as assigned writes
# where its argument points, as wide as its type. Followed where all the arguments are known: on
# x86-64, in the registers and then on the stack.
SCANNERS = {"scanf": 0, "__isoc99_scanf": 0, "sscanf": 1, "__isoc99_sscanf": 1, "fscanf": 1, "__isoc99_fscanf": 1}
ALL_ARGUMENTS = {"i386:x86-64": ["$rdi", "$rsi", "$rdx", "$rcx", "$r8", "$r9"]}
CONVERSION = re.compile(r"%(\*?)(\d*)(hh|h|ll|l|L|j|z|t|q)?(\[\^?\]?[^]]*\]|[diouxXaAeEfFgGcspn%])")
INTEGER_WIDTHS = {"hh": 1, "h": 2, None: 4, "l": 8, "ll": 8, "q": 8, "j": 8, "z": 8, "t": 8}
FLOAT_WIDTHS = {None: 4, "l": 8, "L": 16}
# Where a catch handler begins, in the C++ library's code: its probe for that (gdb's catch catch
# takes it too), else the function that each handler calls first.
HANDLER_BEGINS = ("-probe-stap libstdcxx:catch", "__cxa_begin_catch")
# Where longjmp lands: just after the call of setjmp that filled its buffer, in a frame that may
# be far below the one that jumped.
SETJMPS = ("_setjmp", "setjmp", "__sigsetjmp", "sigsetjmp")
RELEASERS = {"free": "free", "_ZdlPv": "delete", "_ZdlPvm": "delete", "_ZdaPv": "delete[]", "_ZdaPvm": "delete[]",
             "_ZdlPvj": "delete", "_ZdaPvj": "delete[]"}


def register(name):
    """What a register that the calling convention names holds ($rax), or an expression of them
    (i386's arguments, on its stack), as gdb gives it. Read so, not from a frame: at a breakpoint
    that is passed, gdb has built no frame yet, which takes four times as long as the expression."""
    return int(gdb.parse_and_eval(name))


class Calls:
    def __init__(self, driver):
        self.driver = driver
        self.registers = None  # where the allocator's arguments and result are
        self.return_sites = set()  # where a call of the program's own returns, with a breakpoint there
        stores = driver.recorder.stores
        self.stores = stores if stores is not None and stores.followed else None  # told where calls return

    def follow(self):
        """Breakpoints that follow the program's own calls without stopping a step: of the
        allocator's functions, on each call in its code and just after it where the arguments are
        in registers, else in the functions themselves; and of its own functions, where each
        returns a value in registers, just after the call."""
        frame = gdb.newest_frame()
        architecture = frame.architecture().name()
        self.registers = CALLS.get(architecture)
        returns_in = None if self.driver.remote else RETURNED.get(architecture)
        by_call = self.registers is not None and not self.driver.remote and not self.registers[0][0].startswith("*")
        allocator, heap, is_ours = dict(ALLOCATORS, **RELEASERS), self.driver.heap, self.driver.program.is_ours
        for address, after, called, line in self.calls_in_program(frame) if by_call or returns_in else ():
            function = allocator.get(called.group(2))
            if line is None:  # in the library's templates that the program instantiates: its allocations alone
                if function is not None and by_call:
                    self.follow_allocator(address, after, called.group(2), function, line)
                continue
            if called.group(2) in WRITERS and by_call:
                self.follow_writer(address, after, called.group(2))
            elif called.group(2) in SCANNERS and by_call and architecture in ALL_ARGUMENTS:
                ScannerReturn(self.stores, heap.written, address, after, SCANNERS[called.group(2)], ALL_ARGUMENTS[architecture],
                              self.registers[1], self.driver.recorder.memory)
            elif called.group(2) in SETJMPS:
                Landing(self.driver, after)
            elif called.group(2) in GIVERS and by_call:
                GiverReturn(self.stores, heap, address, self.registers[0][:2], after, GIVERS[called.group(2)], called.group(2), line,
                            self.registers[1], self.driver.recorder.memory)
            elif function is not None and by_call:
                self.follow_allocator(address, after, called.group(2), function, line)
            elif function is None and returns_in:
                self.follow_return(int(called.group(1), 16), after, returns_in)
        for location in HANDLER_BEGINS:
            try:
                Caught(self.driver.program.is_ours, location)
                break
            except (gdb.error, RuntimeError):
                pass
        if self.registers is not None and not by_call:
            for symbol, how in ALLOCATORS.items():
                self.first_that_takes(lambda location: Allocation(heap, is_ours, location, how, self.registers), symbol)
            for symbol in RELEASERS:
                self.first_that_takes(lambda location: Release(heap, is_ours, location, self.registers), symbol)

    def calls_in_program(self, frame):
        """Each call to a named function in the program's compiled code: its address, the address
        it returns to, what it calls, and its line; None for the line where the code is the
        library's, a template that the program instantiates (std::make_unique's)."""
        block = frame.find_sal().symtab.global_block()
        for instruction in frame.architecture().disassemble(block.start, block.end - 1):
            called = CALLED.search(instruction["asm"])
            if called is not None:
                sal = gdb.find_pc_line(instruction["addr"])
                ours = sal.symtab is not None and self.driver.program.is_ours_file(sal.symtab)
                yield instruction["addr"], instruction["addr"] + instruction["length"], called, sal.line if ours else None

    def follow_allocator(self, address, after, symbol, how, line):
        """Breakpoints on a call of the allocator, and where it returns unless it gives back."""
        releases = symbol in RELEASERS
        call = AllocatorCall(self.driver.heap, address, how, releases, line, self.registers[0], self.driver.program.is_ours)
        if self.stores is not None and how != "realloc":  # which frees the block that it is given at once
            self.stores.callers[address] = call
        if not releases:
            AllocatorReturn(self.stores, self.driver.heap, call, after, self.registers[1])

    def follow_writer(self, address, after, function):
        """Breakpoints on a call of one of the library's functions that writes the caller's memory,
        and where it returns where what it wrote is known only then."""
        at, count = WRITERS[function]
        written = self.driver.heap.written
        call = WriterCall(written, address, function, [self.registers[0][at]] + (
            [self.registers[0][count]] if isinstance(count, int) else [self.registers[0][1]] if count == ITEMS_READ else []))
        if not isinstance(count, int):
            WriterReturn(self.stores, call, after, count, self.registers[1], self.driver.recorder.memory)

    def follow_return(self, target, after, registers):
        """A breakpoint where a call of one of the program's own functions returns, where its value
        is in registers: the frame needs none of its own (see watch_returns)."""
        block = gdb.block_for_pc(target)
        function = block.function if block is not None else None
        if function is None or function.symtab is None or not self.driver.program.is_ours_file(function.symtab):
            return
        kind = function.type.target().strip_typedefs() if function.type.target() is not None else None
        if kind is None or kind.code == gdb.TYPE_CODE_VOID or kind.code in IN_REGISTERS and kind.sizeof <= 8 and (
                kind.code != gdb.TYPE_CODE_FLT or kind.sizeof in (4, 8)):
            ReturnSite(self.driver, after, function, registers)
            self.return_sites.add(after)

    def first_that_takes(self, breakpoint, symbol):
        """Where a breakpoint on the function goes, the likeliest first. A Windows program's is
        the first instruction that its import table names (a DLL's debug information, Wine's,
        starts the function after its hot-patch prologue, and a breakpoint on the name after the
        prologue, where the arguments are no longer where the calling convention puts them)."""
        for location in ([f"*(*(void **) &_imp__{symbol})", f"*{symbol}"] if self.driver.remote else [symbol]):
            try:
                breakpoint(location)
                return
            except (gdb.error, RuntimeError):
                pass


class ReturnPlace(gdb.Breakpoint):
    """Just after a call in the program's code, hit each time that the program passes there: where
    it goes on without a stop, it foretells the stores that the program makes straight from there
    (steps_stores.py), which then need no breakpoint of their own; it stops where it cannot, so that
    they are followed from there."""

    def __init__(self, stores, address):
        super().__init__(f"*{address:#x}", internal=True)
        self.stores = stores
        if stores is not None:
            stores.seen.add(address)
        self.hit = None  # where the program was, and what the breakpoint said, the last time it was hit
        self.told = None  # the stop that has foretold the stores from here, where one has (an allocator's return)

    def stop(self):
        stops = self.passed()  # which says the same where gdb asks again
        if stops or self.stores is None or self.told == self.stores.stop_count:
            return stops
        # gdb asks twice where a step's own breakpoint at the return is here too: once is the pass.
        where = self.stores.place()
        if self.hit is not None and self.hit[0] == where:
            return self.hit[1]
        stops = not self.stores.foretell(gdb.newest_frame())
        self.hit = where, stops
        return stops

    def passed(self):
        """What the breakpoint does as the program passes; whether the program stops there."""
        return False


class ReturnSite(ReturnPlace):
    """Just after a call of one of the program's own functions in its code: stops where the
    function has just returned there, and keeps what it returned, read where it is."""

    def __init__(self, driver, address, function, registers):
        super().__init__(driver.calls.stores, address)
        self.driver, self.kind, self.registers = driver, function.type.target(), registers
        self.function = without_parameters(function.name)  # as gdb names its frame

    def passed(self):
        frames = self.driver.recorder.stack.frames
        if not frames or gdb.newest_frame() == frames[-1].frame:
            return False  # a jump to the place, not a return
        self.driver.returned = {"function": self.function,
                                "value": self.driver.recorder.values.returned(self.kind, self.registers)}
        return True


class Landing(ReturnPlace):
    """Just after a call of setjmp: stops where longjmp lands, so that the step that jumped ends
    in the frame that called setjmp, not in the program's end; setjmp's first return, within the
    line that a step runs, is passed by."""

    def __init__(self, driver, address):
        super().__init__(driver.calls.stores, address)
        self.driver = driver

    def passed(self):
        frames = self.driver.recorder.stack.frames
        return bool(frames) and gdb.newest_frame() != frames[-1].frame


def without_parameters(name):
    """A C++ function's name without its parameters' types, as gdb names a frame: down(int) is down,
    operator()(int) is operator(); a C function's is its name."""
    name = re.sub(r"\)(?: const| volatile| &&| &)+$", ")", name)  # a method's qualifiers
    if not name.endswith(")"):
        return name
    depth = 0
    for n in range(len(name) - 1, -1, -1):
        depth += {")": 1, "(": -1}.get(name[n], 0)
        if depth == 0:
            return name[:n]
    return name


class Caught(gdb.Breakpoint):
    """Stops where a C++ handler of the program's own begins, the exception thrown in any callee:
    gdb's step over the throw would run on past it, since the throw never returns. The driver
    then finishes the library's frame, back in the handler."""

    def __init__(self, is_ours, location):
        super().__init__(location, internal=True)
        self.is_ours = is_ours

    def stop(self):
        caller = gdb.newest_frame().older()
        return caller is not None and self.is_ours(caller)


def string_size(memory, start):
    """The string's bytes at start with its NUL, read a piece at a time, up to WRITE_BYTES."""
    size = 0
    while size < WRITE_BYTES:
        piece = memory.read(start + size, 256)
        if piece is None:
            return size
        if b"\0" in piece:
            return size + piece.index(b"\0") + 1
        size += len(piece)
    return size


class WriterCall(gdb.Breakpoint):
    """On a call of a library function that writes the caller's memory, just before it: where, and
    how much where the arguments say it; never stops the program."""

    def __init__(self, written, address, function, registers):
        super().__init__(f"*{address:#x}", internal=True)
        self.written, self.function, self.registers = written, function, registers
        self.arguments = None  # those of the call under way, for its return

    def stop(self):
        self.arguments = [register(name) for name in self.registers]
        if len(self.arguments) == 2 and WRITERS[self.function][1] != ITEMS_READ:
            start, size = self.arguments
            self.written.write(range(start, start + min(size, WRITE_BYTES)))
        return False


class WriterReturn(ReturnPlace):
    """Just after such a call whose write is known once it has returned: the string that it left,
    or the count that it returned; never stops the program."""

    def __init__(self, stores, call, address, count, result, memory):
        super().__init__(stores, address)
        self.call, self.count, self.result, self.memory = call, count, result, memory
        self.written = call.written

    def passed(self):
        arguments, self.call.arguments = self.call.arguments, None
        if arguments is None:
            return False
        start, returned = arguments[0], register(self.result)
        size = 0
        if self.count == STRING_LEFT and returned:  # fgets returns NULL where it read nothing
            size = string_size(self.memory, start)
        elif self.count == COUNT_RETURNED and returned > 0:
            size = returned
        elif self.count == ITEMS_READ:
            size = returned * arguments[1]
        self.written.write(range(start, start + min(size, WRITE_BYTES)))
        return False




class ScannerCall(gdb.Breakpoint):
    """On a call of the scanf family, just before it: its format and where each conversion writes;
    never stops the program."""

    def __init__(self, address, scanner):
        super().__init__(f"*{address:#x}", internal=True)
        self.scanner, self.targets = scanner, None

    def stop(self):
        self.targets = self.scanner.targets()
        return False


class ScannerReturn(ReturnPlace):
    """Just after such a call: the conversions that it counts as assigned, each written where its
    argument points, whatever those bytes held; never stops the program."""

    def __init__(self, stores, written, call_address, address, format_at, registers, result, memory):
        super().__init__(stores, address)
        self.written, self.format_at, self.registers, self.result, self.memory = \
            written, format_at, registers, result, memory
        self.call = ScannerCall(call_address, self)

    def argument(self, n):
        if n < len(self.registers):
            return register(self.registers[n]) % (1 << 64)
        return int(gdb.parse_and_eval(f"*(unsigned long *)($rsp + {8 * (n - len(self.registers))})"))

    def targets(self):
        """Each assigned conversion's (where, how: a width in bytes, or "string"), in order."""
        text = self.memory.c_string(self.argument(self.format_at))
        if text is None:
            return None
        found, n = [], self.format_at + 1
        for suppressed, width, size, kind in CONVERSION.findall(text):
            if kind == "%" or suppressed:
                continue
            if kind == "n":
                n += 1  # not counted among those assigned
                continue
            if kind in "diouxX":
                how = INTEGER_WIDTHS.get(size or None, 4)
            elif kind in "aAeEfFgG":
                how = FLOAT_WIDTHS.get(size or None, 4)
            elif kind == "c":
                how = int(width or 1)
            elif kind == "p":
                how = 8
            else:  # s and [...]: the string that it stores, and its NUL
                how = "string"
            found.append((self.argument(n), how))
            n += 1
        return found

    def passed(self):
        targets, self.call.targets = self.call.targets, None
        count = register(self.result) % (1 << 32)
        if not targets or count >= 1 << 31:  # EOF: nothing assigned
            return False
        for start, how in targets[:count]:
            size = string_size(self.memory, start) if how == "string" else how
            self.written.write(range(start, start + min(size, WRITE_BYTES)))
        return False


class GiverCall(gdb.Breakpoint):
    """On a call of a library function that allocates a block for the program, just before it: its
    first two arguments, and the block that its first points to (getline's, given again); never
    stops the program."""

    def __init__(self, address, registers, giver):
        super().__init__(f"*{address:#x}", internal=True)
        self.registers, self.giver = registers, giver
        self.arguments, self.given = None, None

    def stop(self):
        self.arguments = [register(name) for name in self.registers]
        self.given = self.giver.pointer_at(self.arguments[0]) if self.giver.how == LEAVES_SIZED else None
        return False


class GiverReturn(ReturnPlace):
    """Just after such a call: the block that it gave, a heap block of the program's from that
    line, its bytes written; getline's block grown in place or moved, the old one gone. Never
    stops the program."""

    def __init__(self, stores, heap, call_address, registers, address, how, function, line, result, memory):
        super().__init__(stores, address)
        self.heap, self.how, self.function, self.line = heap, how, function, line
        self.result, self.memory = result, memory
        self.call = GiverCall(call_address, registers, self)

    @staticmethod
    def pointer_at(address):
        """The pointer that the program holds at address, as gdb reads one of its width; 0 where
        it cannot be read."""
        try:
            return int(gdb.parse_and_eval(f"*(void **) {address:#x}"))
        except (gdb.error, gdb.MemoryError):
            return 0

    def passed(self):
        arguments, given, self.call.arguments = self.call.arguments, self.call.given, None
        if arguments is None:
            return False
        returned = register(self.result)
        if self.how == RETURNS_STRING:
            start = returned
            size = written = string_size(self.memory, start) if start else 0
        elif returned < 0:  # -1: nothing read or made (the result register is signed)
            return False
        else:
            start = self.pointer_at(arguments[0])
            size = self.pointer_at(arguments[1]) if self.how == LEAVES_SIZED else returned + 1
            written = returned + 1
        if not start:
            return False
        if given and given != start and given in self.heap.live:  # moved by the library's realloc
            self.heap.released(given)
        if start == given and start in self.heap.live:  # grown in place, or as it was
            self.heap.resized(start, size)
        else:
            self.heap.allocated(start, size, self.line, self.function)
        self.heap.written.write(range(start, start + min(written, size, WRITE_BYTES)))
        return False


class Allocation(gdb.Breakpoint):
    """Stops a call of the allocator from the program's own code, with the size asked for, so that
    the recorder takes the block's address at its return; other calls go on."""

    def __init__(self, heap, is_ours, symbol, how, calls):
        super().__init__(symbol, internal=True)
        self.heap, self.is_ours, self.how, self.registers = heap, is_ours, how, calls

    def stop(self):
        caller = gdb.newest_frame().older()
        # Not where one allocator calls another for the same block, as new[] calls new.
        if caller is None or not self.is_ours(caller) or self.heap.allocating is not None:
            return False
        arguments = [register(name) for name in self.registers[0]]
        kept = ()
        if self.how == "calloc":
            size = arguments[0] * arguments[1]
        elif self.how == "realloc":
            size, kept = arguments[1], (self.heap.reallocated(arguments[0]),)
        else:
            size = arguments[0]
        self.heap.allocating = (self.how, size, caller.find_sal().line, *kept)
        return True


class Release(gdb.Breakpoint):
    """Follows a free or delete from the program's own code; never stops the program."""

    def __init__(self, heap, is_ours, symbol, calls):
        super().__init__(symbol, internal=True)
        self.heap, self.is_ours, self.registers = heap, is_ours, calls

    def stop(self):
        caller = gdb.newest_frame().older()
        if caller is not None and self.is_ours(caller):
            self.heap.released(register(self.registers[0][0]))
        return False


class AllocatorCall(gdb.Breakpoint):
    """On a call of the allocator in the program's own code, just before it: what it asks for,
    or gives back; never stops the program. (Where the arguments are in registers.) Where the
    stores foretell the call (steps_stores.py), the breakpoint is disabled."""

    def __init__(self, heap, address, how, releases, line, registers, is_ours):
        """line: the call's, or None for a call in a library's template, where the block's line is
        the newest of the program's own code (is_ours tells it)."""
        super().__init__(f"*{address:#x}", internal=True)
        self.heap, self.how, self.releases, self.line = heap, how, releases, line
        self.is_ours, self.address, self.entry = is_ours, address, None
        self.registers = registers[: 2 if how in ("calloc", "realloc") else 1]
        self.arguments = [name.lstrip("$") for name in self.registers]  # the registers, as the stores name them

    def stop(self):
        done = self.called([register(name) for name in self.registers])
        if done is not None:
            done()
        return False

    def called(self, arguments):
        """The call, with its arguments: what it asks for, kept for its return; or what it does
        once it has run (a release), returned."""
        line = self.line if self.line is not None else own_line(self.is_ours)
        if self.releases:
            heap, start = self.heap, arguments[0]
            block = heap.blocks.get(start)
            return lambda: heap.released(start, block)
        if self.how == "calloc":
            self.heap.calling = (self, self.how, arguments[0] * arguments[1], line)
        elif self.how == "realloc":
            self.heap.calling = (self, self.how, arguments[1], line, self.heap.reallocated(arguments[0]))
        elif self.line is not None:
            self.heap.calling = (self, self.how, arguments[0], line)
        else:  # the template constructs what it allocates, as make_unique and a container's node
            self.heap.calling = (self, self.how, arguments[0], line, (), True)
        return None


def own_line(is_ours):
    """The line that the program's own newest frame is at."""
    frame = gdb.newest_frame()
    while frame is not None and not is_ours(frame):
        frame = frame.older()
    return frame.find_sal().line if frame is not None else 0


class AllocatorReturn(ReturnPlace):
    """Just after such a call of the allocator: the block it gave; never stops the program."""

    def __init__(self, stores, heap, call, address, result):
        super().__init__(stores, address)
        self.heap, self.call, self.result = heap, call, result
        if stores is not None:
            stores.allocations[address] = self

    def passed(self):
        # Its own call's: where gdb asks again, the next call in the line may have been foretold.
        if self.heap.calling is not None and self.heap.calling[0] is self.call:
            calling, self.heap.calling = self.heap.calling, None
            self.took(calling, register(self.result))
        return False

    def took(self, calling, start):
        """The block at start that the call (heap.calling's) gave, where it gave one."""
        _, how, size, line, *kept = calling
        if start:
            self.heap.allocated(start, size, line, how, *kept)
