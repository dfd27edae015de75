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
CALLS = {"i386:x86-64": (["$rdi", "$rsi"], "$rax"), "aarch64": (["$x0", "$x1"], "$x0"), "arm": (["$r0", "$r1"], "$r0"),
         "s390:64-bit": (["$r2", "$r3"], "$r2"), "s390:31-bit": (["$r2", "$r3"], "$r2"),
         "riscv:rv64": (["$a0", "$a1"], "$a0"), "powerpc:common64": (["$r3", "$r4"], "$r3"),
         "i386": (["*(unsigned int *)($esp + 4)", "*(unsigned int *)($esp + 8)"], "$eax")}
ALLOCATORS = {"malloc": "malloc", "calloc": "calloc", "realloc": "realloc", "_Znwm": "new", "_Znam": "new[]",
              "_Znwj": "new", "_Znaj": "new[]"}
CALLED = re.compile(r"^(?:call|bl|brasl|jal|blr?)\s+(?:0x)?([0-9a-f]+) <([^>+]+?)(?:@plt)?>$")  # a call's target
# Where a function's value is when it returns, a scalar's or a pointer's and a floating one's, on
# each architecture where the recorder reads it there.
RETURNED = {"i386:x86-64": ("$rax", "$xmm0")}
IN_REGISTERS = (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_CHAR, gdb.TYPE_CODE_BOOL, gdb.TYPE_CODE_ENUM, gdb.TYPE_CODE_PTR,
                gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF, gdb.TYPE_CODE_FLT)
# Where a catch handler begins, in the C++ library's code: its probe for that (gdb's catch catch
# takes it too), else the function that each handler calls first.
HANDLER_BEGINS = ("-probe-stap libstdcxx:catch", "__cxa_begin_catch")
RELEASERS = {"free": "free", "_ZdlPv": "delete", "_ZdlPvm": "delete", "_ZdaPv": "delete[]", "_ZdaPvm": "delete[]",
             "_ZdlPvj": "delete", "_ZdaPvj": "delete[]"}


class Calls:
    def __init__(self, driver):
        self.driver = driver
        self.registers = None  # where the allocator's arguments and result are
        self.return_sites = set()  # where a call of the program's own returns, with a breakpoint there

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
            if function is not None and by_call:
                releases = called.group(2) in RELEASERS
                AllocatorCall(heap, address, function, releases, line, self.registers[0])
                if not releases:
                    AllocatorReturn(heap, after, self.registers[1])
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
        """Each call to a named function in the program's own code: its address, the address it
        returns to, what it calls, and its line."""
        block = frame.find_sal().symtab.global_block()
        for instruction in frame.architecture().disassemble(block.start, block.end - 1):
            called = CALLED.search(instruction["asm"])
            if called is not None:
                sal = gdb.find_pc_line(instruction["addr"])
                if sal.symtab is not None and self.driver.program.is_ours_file(sal.symtab):
                    yield instruction["addr"], instruction["addr"] + instruction["length"], called, sal.line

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


class ReturnSite(gdb.Breakpoint):
    """Just after a call of one of the program's own functions in its code: stops where the
    function has just returned there, and keeps what it returned, read where it is."""

    def __init__(self, driver, address, function, registers):
        super().__init__(f"*{address:#x}", internal=True)
        self.driver, self.kind, self.registers = driver, function.type.target(), registers
        self.function = without_parameters(function.name)  # as gdb names its frame

    def stop(self):
        frames = self.driver.recorder.stack.frames
        if not frames or gdb.newest_frame() == frames[-1].frame:
            return False  # a jump to the place, not a return
        self.driver.returned = {"function": self.function,
                                "value": self.driver.recorder.values.returned(self.kind, self.registers)}
        return True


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
        arguments = [int(gdb.parse_and_eval(register)) for register in self.registers[0]]
        if self.how == "calloc":
            size = arguments[0] * arguments[1]
        elif self.how == "realloc":
            self.heap.released(arguments[0])
            size = arguments[1]
        else:
            size = arguments[0]
        self.heap.allocating = (self.how, size, caller.find_sal().line)
        return True


class Release(gdb.Breakpoint):
    """Follows a free or delete from the program's own code; never stops the program."""

    def __init__(self, heap, is_ours, symbol, calls):
        super().__init__(symbol, internal=True)
        self.heap, self.is_ours, self.registers = heap, is_ours, calls

    def stop(self):
        caller = gdb.newest_frame().older()
        if caller is not None and self.is_ours(caller):
            self.heap.released(int(gdb.parse_and_eval(self.registers[0][0])))
        return False


class AllocatorCall(gdb.Breakpoint):
    """On a call of the allocator in the program's own code, just before it: what it asks for,
    or gives back; never stops the program. (Where the arguments are in registers.)"""

    def __init__(self, heap, address, how, releases, line, registers):
        super().__init__(f"*{address:#x}", internal=True)
        self.heap, self.how, self.releases, self.line, self.registers = heap, how, releases, line, registers

    def stop(self):
        arguments = [int(gdb.parse_and_eval(register)) for register in self.registers[: 2 if self.how in (
            "calloc", "realloc") else 1]]
        if self.releases:
            self.heap.released(arguments[0])
        elif self.how == "calloc":
            self.heap.calling = (self.how, arguments[0] * arguments[1], self.line)
        elif self.how == "realloc":
            self.heap.released(arguments[0])
            self.heap.calling = (self.how, arguments[1], self.line)
        else:
            self.heap.calling = (self.how, arguments[0], self.line)
        return False


class AllocatorReturn(gdb.Breakpoint):
    """Just after such a call of the allocator: the block it gave; never stops the program."""

    def __init__(self, heap, address, result):
        super().__init__(f"*{address:#x}", internal=True)
        self.heap, self.result = heap, result

    def stop(self):
        if self.heap.calling is not None:
            how, size, line = self.heap.calling
            self.heap.calling = None
            start = int(gdb.parse_and_eval(self.result))
            if start:
                self.heap.allocated(start, size, line, how)
        return False
