# Loaded inside gdb by tools/steps_record.py: the stores that the program's own code makes, as
# they run (x86's instructions, in gdb's AT&T syntax), each marking the bytes that it writes as
# written whatever they held. A store that every run of passes straight (no branch, call or jump
# target between) from an entry, where the program always stops or a breakpoint of the calls'
# (steps_calls.py) is always hit, is foretold there: where it writes is worked out from the
# registers and memory then, through the instructions before it, and written once it has run. Each
# other store, and one whose address its entry cannot work out, gets a breakpoint, the first time
# its line is about to run, which never stops the program; a breakpoint where the program stands is
# not hit as it goes on, so the driver asks before each step (before_step). What a line certainly
# stores, from where it stands until it first branches, is what it is about to set.
import functools
import re

import gdb

ARCHITECTURES = ("i386:x86-64", "i386")  # those whose instructions are read here
STORE_BYTES = 1 << 16  # of a rep string instruction's write, marked: past any local or block read
# What does not write its last operand, though that be memory.
READS_ONLY = re.compile(r"^(?:cmp|test|bt[wlq]?$|lea|push|pop|call|jmp|j[a-z]+$|nop|prefetch|ucomis|comis|fld|fild|fcom|"
                        r"fucom|ficom|fadd|fsub|fmul|fdiv|fiadd|fisub|fimul|fidiv|frstor|fxrstor|ldmxcsr|clflush|"
                        r"div|idiv|mul|imul|cvt|ptest|pcmp|movzb|movzw|movsb[wlq]|movsw[lq]|movsl|movslq)")
OPERAND = re.compile(r"^(?:%(?P<segment>[a-z]s):)?(?P<disp>-?(?:0x)?[0-9a-f]+)?(?:\((?P<base>%\w+)?(?:,(?P<index>%\w+)(?:,(?P<scale>\d))?)?\))?$")
SUFFIX = {"b": 1, "w": 2, "l": 4, "q": 8}
X87 = {"fsts": 4, "fstps": 4, "fstl": 8, "fstpl": 8, "fstpt": 10, "fists": 2, "fistps": 2, "fistl": 4, "fistpl": 4,
       "fistpll": 8, "fisttps": 2, "fisttpl": 4, "fisttpll": 8, "fnstcw": 2, "fstcw": 2, "fnstsw": 2, "fstsw": 2}
SSE = {"movss": 4, "movsd": 8, "movq": 8, "movd": 4, "movaps": 16, "movups": 16, "movapd": 16, "movupd": 16,
       "movdqa": 16, "movdqu": 16, "movlps": 8, "movhps": 8, "movlpd": 8, "movhpd": 8, "movntdq": 16, "movnti": 4,
       "stmxcsr": 4}
WRITES = ("mov", "add", "sub", "and", "or", "xor", "inc", "dec", "neg", "not", "shl", "sal", "shr", "sar", "rol", "ror",
          "rcl", "rcr", "adc", "sbb", "xchg", "cmpxchg", "xadd", "bts", "btr", "btc", "set")


@functools.lru_cache(maxsize=None)  # of a few names, read at every stop
def register_size(name):
    """The width of an x86 register by its AT&T name: %al 1, %ax 2, %eax 4, %rax 8, %r8d 4."""
    name = name.lstrip("%")
    if re.fullmatch(r"[abcd]l|[abcd]h|[sd]il|[sb]pl|r\d+b", name):
        return 1
    if re.fullmatch(r"[abcd]x|[sd]i|[sb]p|r\d+w", name):
        return 2
    if re.fullmatch(r"e[abcd]x|e[sd]i|e[sb]p|r\d+d", name):
        return 4
    if re.fullmatch(r"r[abcd]x|r[sd]i|r[sb]p|r\d+", name):
        return 8
    if name.startswith("xmm"):
        return 16
    return None


def split_operands(text):
    """An instruction's operands, split at the commas outside parentheses."""
    operands, depth, current = [], 0, ""
    for character in text:
        if character == "," and depth == 0:
            operands.append(current.strip())
            current = ""
            continue
        depth += {"(": 1, ")": -1}.get(character, 0)
        current += character
    return operands + ([current.strip()] if current.strip() else [])


class Store:
    """An instruction that writes memory: where, from which registers, and how many bytes (a rep
    string instruction's as many as its count says)."""

    def __init__(self, address, length, mnemonic, operands):
        self.address, self.next = address, address + length
        self.repeated = mnemonic.startswith("rep")
        self.entry = None  # where the program always is, straight before it, which foretells it; else followed
        mnemonic = mnemonic.split()[-1]
        self.size = self.width(mnemonic, operands)
        target = OPERAND.match(operands[-1].split()[0]) if operands else None
        self.base = self.index = None
        self.scale, self.disp = 1, 0
        if mnemonic.startswith(("stos", "movs")) and not mnemonic.startswith(("movss", "movsd")) or self.repeated:
            self.base = "%rdi" if "rdi" in operands[-1] else "%edi"
            return
        if target is None or target.group("segment") in ("fs", "gs") or self.size is None:
            self.size = None
            return
        self.base, self.index = target.group("base"), target.group("index")
        self.scale = int(target.group("scale") or 1)
        self.disp = int(target.group("disp") or "0", 0) if target.group("disp") else 0
        if self.base is None and self.index is None and target.group("disp") is None:
            self.size = None

    @staticmethod
    def width(mnemonic, operands):
        if mnemonic in X87:
            return X87[mnemonic]
        if mnemonic.startswith("f"):
            return None
        if mnemonic in SSE and any(operand.startswith("%xmm") for operand in operands):
            return SSE[mnemonic]
        if mnemonic.startswith(("stos", "movs")) and mnemonic[-1] in SUFFIX and mnemonic not in ("movss", "movsd"):
            return SUFFIX[mnemonic[-1]]
        if mnemonic.startswith("set"):
            return 1
        if not mnemonic.startswith(WRITES):
            return None
        for operand in operands[:-1]:
            if operand.startswith("%"):
                size = register_size(operand)
                if size:
                    return size
        if mnemonic[-1] in SUFFIX and mnemonic[:-1].startswith(WRITES):
            return SUFFIX[mnemonic[-1]]
        return None

    def destination(self, value_of):
        """The address that it writes, its registers' values as value_of gives them (or None)."""
        return effective_address(self.base, self.index, self.scale, self.disp, self.next, value_of)

    def written_now(self, frame):
        """The bytes that it writes, from the registers as they are where it is about to run; None
        where the frame cannot give them."""
        try:
            start = self.destination(lambda name: int(frame.read_register(name.lstrip("%"))))
            size = self.size
            if self.repeated:  # as many times as the count register says, before it runs
                size *= int(frame.read_register("rcx" if self.base == "%rdi" else "ecx"))
        except (gdb.error, ValueError):  # the bytes' change tells what it wrote
            return None
        return range(start, start + min(size, STORE_BYTES))

    @property
    def fixed(self):
        """Whether where it writes is known before the line runs: at a place in the frame or in the
        program's data, which the line's own code does not move."""
        return self.base in ("%rbp", "%ebp", "%rip", None) and self.index is None and not self.repeated


class StoreBreakpoint(gdb.Breakpoint):
    """Where a store is about to run: what it writes, queued, as it has not run yet (see settle)."""

    def __init__(self, store, stores):
        super().__init__(f"*{store.address:#x}", internal=True)
        self.store, self.stores = store, stores

    def stop(self):
        written = self.store.written_now(gdb.newest_frame())
        if written is not None:
            self.stores.queued.append((self.store.address, self.store.address, written))
        return False


class Stores:
    """The program's stores, each followed from the first time that its line is about to run."""

    def __init__(self, written, memory, architecture):
        self.written, self.memory = written, memory  # memory: read as the stop has it, each page once
        self.followed = architecture in ARCHITECTURES  # else what a line assigns is read from its text
        self.wide = architecture == "i386:x86-64"
        self.lines = {}  # (file, line) -> the line's pieces of code, each [(start, end), its stores]
        self.at = {}  # address -> the store there, where a breakpoint follows it
        self.targets = {}  # a function's start -> where its jumps go
        self.windows = {}  # where a stop is -> the line's instructions from there, and whether plain
        self.queued = []  # (where, the bytes it writes) of each store met since the last stop
        self.stop_count = 0  # how many times the program has stopped
        self.loop_starts = set()  # where else in a line a step stops: each pass of a line that loops on itself (the driver's)
        self.seen = set()  # where a breakpoint that is hit each time the program passes foretells stores (foretell)
        self.unforetold = []  # stores whose entry, a breakpoint, could not tell where they write: followed at the stop it makes
        self.callers = {}  # where the program calls a function that the calls follow -> its breakpoint (steps_calls.py)
        self.allocations = {}  # where a call of the allocator returns -> its breakpoint there (steps_calls.py)

    def settle(self, frame):
        """At a stop: each store met or foretold since the last has run and written, but where the
        program stands on it, or before it straight from where it was foretold: a breakpoint there
        stopped it first, or a signal. (A stop where a breakpoint foretold stores foretells them
        again.)"""
        for unforetold in self.unforetold:
            if isinstance(unforetold, Store):
                if unforetold.entry is not None:
                    self.follow(unforetold)
            else:  # a call's breakpoint
                unforetold.entry, unforetold.enabled = None, True
        self.unforetold = []
        self.stop_count += 1
        queued, self.queued, pc = self.queued, [], frame.pc()
        for low, high, written in queued:
            if low <= pc <= high:
                if isinstance(written, Awaited):
                    written.undone()
                continue
            if callable(written):  # what a foretold call does once it has run
                written()
            else:
                self.written.store(written)

    def place(self):
        """Where the program is, to tell a pass of a breakpoint from gdb's asking again at the same
        one: the stops so far, its stack pointer, and the register that a call returns its value in."""
        frame = gdb.selected_frame()
        return self.stop_count, int(frame.read_register("sp")), int(frame.read_register("rax" if self.wide else "eax"))

    def before_step(self, frame):
        """Where the program stands on a store, its breakpoint is not hit as the program goes on
        from there: what it is about to write, from the registers now, is written."""
        store = self.at.get(frame.pc())
        written = store.written_now(frame) if store is not None else None
        if written is not None:
            self.written.store(written)

    def pieces(self, frame, sal):
        """The line's pieces of code, where they are in its function, and each one's instructions;
        each store among them that the line's stops cannot foretell followed from now on."""
        key = (sal.symtab.filename, sal.line)
        if key in self.lines:
            return self.lines[key]
        block = frame.block()
        while block.function is None and block.superblock is not None:
            block = block.superblock
        entries = sorted({(entry.pc, entry.line) for entry in sal.symtab.linetable()
                          if block.start <= entry.pc < block.end} | {(block.end, 0)})
        pieces = []
        for (pc, line), following in zip(entries, entries[1:]):
            if line != sal.line or following[0] <= pc:
                continue
            try:
                instructions = frame.architecture().disassemble(pc, following[0] - 1)
            except gdb.error:
                continue
            pieces.append(((pc, following[0]), [decode(instruction) for instruction in instructions
                                                if instruction["addr"] < following[0]]))
        targets = self.jump_targets(frame, block)
        within = {target for (_, _), decoded in pieces for _, mnemonic, _, operands, _ in decoded
                  for target in jump_target(mnemonic, operands)}
        # Each store's entry: the address that every run of it passes straight before it, where the
        # program stops or a breakpoint that foretells stores is hit.
        entry, end = None, None
        for (low, high), decoded in pieces:
            run_into, end = low == end, high  # from the piece of the line before it
            for address, mnemonic, store, operands, length in decoded:
                if address in self.loop_starts or address in self.seen:
                    entry = address
                elif address == low and not run_into:  # where a step stops, but a jump within the line lands
                    entry = low if low not in within else None
                elif address in targets:
                    entry = None
                if store is not None:
                    store.entry = None if store.repeated else entry
                    if store.entry is None:
                        self.follow(store)
                if mnemonic.startswith("call"):  # which may not come back, unless where it does is seen
                    caller = self.callers.get(address)
                    if caller is not None and entry is not None:
                        caller.entry, caller.enabled = entry, False
                    entry = address + length if address + length in self.seen else None
                elif mnemonic.startswith(("j", "ret", "loop")):
                    entry = None
        self.lines[key] = pieces
        return pieces

    def jump_targets(self, frame, block):
        """Where the jumps of the function go, found once a function."""
        if block.start not in self.targets:
            found = set()
            try:
                for instruction in frame.architecture().disassemble(block.start, block.end - 1):
                    _, mnemonic, _, operands, _ = decode(instruction)
                    found.update(jump_target(mnemonic, operands))
            except gdb.error:
                pass
            self.targets[block.start] = found
        return self.targets[block.start]

    def about_to_run(self, frame, sal):
        """At a stop in a line: what it certainly stores, from where it stands until it first
        branches, calls aside, which it is about to set, [(address, size)]; those stores that
        the stop foretells queued, to be written once they have run."""
        window = self.window(frame, sal, True)
        self.foretold(frame.pc(), window, frame.pc() + 1)
        return [(start, size) for start, size, _ in window]

    def foretell(self, frame):
        """Where one of the breakpoints that foretell stores (seen) is hit, or a stop in the middle
        of a line: the stores that run straight from here, queued as written once they have run,
        where the line has been stopped in before. Returns whether each was foretold; one that was
        not is followed from the next stop, which the breakpoint makes, on."""
        pc = frame.pc()
        if pc in self.seen:
            sal = gdb.find_pc_line(pc)
            if sal.symtab is not None and (sal.symtab.filename, sal.line) in self.lines:
                self.foretold(pc, self.window(frame, sal, False), pc)
        return not self.unforetold

    def foretold(self, pc, window, low):
        """The stores of the window that pc foretells, queued: written at the next stop unless the
        program stands from low to the store, where it has not run yet."""
        for start, size, store in window:
            if foretold_from(store, pc):
                self.queued.append((low, store.address, range(start, start + size)))

    def window(self, frame, sal, at_stop):
        """The stores that the line makes from where it stands until it first branches (at a stop)
        or calls (where a breakpoint is hit), whose addresses are known: [(address, size, store)].
        Where a store's address is in a register, the line's own loads and arithmetic before it are
        followed from the registers and memory now (a[i] = 0;, *number = n;); a store whose address
        is not known that way is left out, and one foretold from here followed as it runs."""
        pc = frame.pc()
        if pc not in self.windows:
            self.windows[pc] = self.instructions_from(frame, sal, pc)
        instructions, plain, ends_line = self.windows[pc]
        if plain:  # its stores at fixed places alone, known from the frame's pointer now
            stores = [store for _, _, store, _, _ in instructions if store is not None]
            base = {"%rbp": int(frame.read_register("rbp")) % (1 << 64)} if stores else {}
            return [(store.destination(base.get), store.size, store) for store in stores]
        registers, found = Registers(frame, self.wide, self.memory), []
        # Past the allocator's call, which writes nothing of the program's, its memory and frame
        # pointers are as the stop has them: the stores from its return, where all are known here,
        # are foretold here, not by its breakpoint there (Told).
        told, unchanged = None, at_stop and self.wide
        for address, mnemonic, store, operands, length in instructions:
            if mnemonic.startswith("call"):
                caller = self.callers.get(address)
                foretold = caller is not None and foretold_from(caller, pc)
                if foretold:
                    self.foretell_call(caller, registers, pc, at_stop)
                if not at_stop:  # where a breakpoint is hit: a call foretold from there has its return's hit
                    break
                told = self.past_call(told, address, address + length, caller if foretold else None, unchanged, pc)
                unchanged = told is not None
                registers.forget_all()  # what a call leaves in them is its own
                registers.results = {"rax"} if told is not None else set()
                continue
            target = store.destination(registers.value_of) if store is not None and not store.repeated else None
            if target is not None:
                found.append((target, store.size, store))
                registers.stored(target, store.size)
                if told is not None:
                    told.stored(target, store, mnemonic, operands, registers.results)
            elif store is not None or writes_memory(mnemonic, operands):
                told = self.drop(told)
                registers.stored_unknown()
                if store is not None and foretold_from(store, pc):  # followed as it runs from now on
                    if at_stop:
                        self.follow(store)
                    else:  # at the stop that the breakpoint being hit makes
                        self.unforetold.append(store)
            registers.follow(mnemonic, operands, address + length)
        self.tell(told, pc, ends_line)
        return found

    def past_call(self, told, address, after, caller, unchanged, pc):
        """At a stop, past a call in the line: the Told before it told, or dropped where the call is
        one that the calls follow, foretold from there by the return's breakpoint. Returns a Told
        from this call's return where it is the allocator's and foretold here (caller), with no
        other call since the stop (unchanged); else its return's breakpoint is hit."""
        if address in self.callers:
            self.drop(told)
        else:
            self.tell(told, pc, False)
        returned = self.allocations.get(after)
        if caller is None or returned is None:
            return None
        if not unchanged:
            hit_at(returned, True)
            return None
        return Told(returned, after, caller)

    def tell(self, told, pc, ends_line):
        """What a stop foretells from an allocator's return (a Told), queued: the stores from there,
        its breakpoint told that they are. Where they run on to the line's end (ends_line) and one of
        them keeps the block's pointer, the block too, read from there once the line has run: the
        breakpoint, not needed, is not hit."""
        if told is None:
            return
        calling = told.caller.heap.calling
        awaited = ends_line and told.home and calling is not None and calling[0] is told.caller
        hit_at(told.returned, not awaited)
        if awaited:
            told.caller.heap.calling = None
            self.queued.append((pc + 1, told.home[1].address, Awaited(told.returned, calling, told.home[0], self.memory)))
        for start, size, store in told.stores:
            if foretold_from(store, told.place):  # not one followed by a breakpoint of its own
                self.queued.append((pc + 1, store.address, range(start, start + size)))
        told.returned.told = self.stop_count

    @staticmethod
    def drop(told):
        """A Told that the stop cannot tell after all: the return's breakpoint tells it. None."""
        if told is not None:
            hit_at(told.returned, True)
        return None

    def foretell_call(self, caller, registers, pc, at_stop):
        """A call that the calls follow (steps_calls.py), foretold: with its arguments from the
        registers as they will be, what it does then, or once it has run; else its breakpoint
        enabled, from here on or at the stop that the breakpoint being hit makes."""
        arguments = [registers.value_of(name) for name in caller.arguments]
        if None in arguments:
            if at_stop:
                caller.entry, caller.enabled = None, True
            else:
                self.unforetold.append(caller)
            return
        done = caller.called(arguments)
        if done is not None:
            self.queued.append((pc + 1 if at_stop else pc, caller.address, done))

    def follow(self, store):
        """A breakpoint on the store, which its entry cannot foretell."""
        store.entry = None
        StoreBreakpoint(store, self)
        self.at[store.address] = store

    def instructions_from(self, frame, sal, pc):
        """The line's instructions from pc until it first branches, through the pieces of it that
        follow one another; whether its stores there are all at fixed places, with no call to
        foretell; and whether they run on to the line's end, without a branch."""
        pieces, straight = sorted(self.pieces(frame, sal)), []
        for (low, high), decoded in pieces:
            if low <= pc < high or straight and straight[-1][1] == low:
                straight.append((low, high, decoded))
            elif straight:
                break
        instructions, ends_line = [], True
        for _, _, decoded in straight:
            for instruction in decoded:
                address, mnemonic = instruction[0], instruction[1]
                if address < pc:
                    continue
                if mnemonic.startswith(("j", "ret", "loop")):
                    ends_line = False
                    break
                instructions.append(instruction)
            else:
                continue
            break
        plain = all(store is None or store.fixed for _, _, store, _, _ in instructions) and \
            not any(address in self.callers for address, _, _, _, _ in instructions) and \
            self.wide
        return instructions, plain, ends_line


def decode(instruction):
    """An instruction as (address, mnemonic, its store or None, operands, length)."""
    parts = instruction["asm"].split("#")[0].split("<")[0].split(None, 1)
    mnemonic, rest = parts[0], parts[1] if len(parts) > 1 else ""
    if mnemonic in ("rep", "repz", "repnz", "repe", "repne") and rest:
        inner = rest.split(None, 1)
        mnemonic, rest = f"rep {inner[0]}", inner[1] if len(inner) > 1 else ""
    operands = split_operands(rest)
    store, base = None, mnemonic.split()[-1]
    if operands and not READS_ONLY.match(base) and ("(" in operands[-1] or mnemonic.startswith("rep")
                                                    or re.fullmatch(r"(?:0x)?[0-9a-f]+", operands[-1])):
        try:
            store = Store(instruction["addr"], instruction["length"], mnemonic, operands)
        except ValueError:  # an operand not read here: the bytes' change tells what it wrote
            store = None
        if store is not None and store.size is None:
            store = None
    return instruction["addr"], base, store, operands, instruction["length"]


def foretold_from(what, pc):
    """Whether the program, where it stands at pc, is on the straight way from the entry of what (a
    store, a call) to it, which nothing else foretells after pc."""
    return what.entry is not None and what.entry <= pc <= what.address


def writes_memory(mnemonic, operands):
    """Whether an instruction that is not read here as a store may write memory."""
    return bool(operands) and "(" in operands[-1] and not READS_ONLY.match(mnemonic.split()[-1])


def jump_target(mnemonic, operands):
    """Where a direct jump goes, as a set of one; none for another instruction."""
    if mnemonic.startswith(("j", "loop")) and len(operands) == 1 and re.fullmatch(r"0x[0-9a-f]+", operands[0]):
        return {int(operands[0], 16)}
    return set()


def effective_address(base, index, scale, disp, following, value_of):
    """An x86 memory operand's address: base + index * scale + disp, or from the next instruction
    (following) where the base is %rip; None where value_of knows no value of a register."""
    if base == "%rip":
        return following + disp
    total = disp
    for register, times in ((base, 1), (index, scale)):
        if register:
            value = value_of(register)
            if value is None:
                return None
            total += value * times
    return total % (1 << 64)


@functools.lru_cache(maxsize=None)
def canonical(name):
    """A register's 64-bit name: %eax, %ax and %al are rax, %r8d r8."""
    name = name.lstrip("%")
    match = re.fullmatch(r"r(\d+)[dwb]?", name)
    if match:
        return f"r{match.group(1)}"
    match = re.fullmatch(r"[re]?([abcd])[xlh]|([abcd])l", name)
    if match:
        return f"r{match.group(1) or match.group(2)}x"
    match = re.fullmatch(r"[re]?(si|di|sp|bp)l?", name)
    if match:
        return f"r{match.group(1)}"
    return name


GENERAL = {"rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rbp", "rsp", *(f"r{n}" for n in range(8, 16))}
# What writes registers that its operands do not name, each left unknown here (a division's and a
# sign's extension are worked out).
IMPLIED = {"div": ("rax", "rdx"), "idiv": ("rax", "rdx"), "mul": ("rax", "rdx"), "imul": ("rax", "rdx"),
           "cpuid": ("rax", "rbx", "rcx", "rdx"), "rdtsc": ("rax", "rdx"), "rdtscp": ("rax", "rcx", "rdx"),
           "syscall": ("rax", "rcx", "r11"), "xgetbv": ("rax", "rdx"), "cwtl": ("rax",), "cbtw": ("rax",),
           "cwtd": ("rdx",), "cmpxchg": ("rax",), "leave": ("rbp", "rsp"), "enter": ("rbp", "rsp")}
STRING = re.compile(r"^(?:rep\w* )?(stos|lods|movs|scas|cmps)[bwlq]?$")  # and what each moves through
STRING_REGISTERS = {"stos": ("rdi",), "lods": ("rax", "rsi"), "movs": ("rsi", "rdi"), "scas": ("rdi",),
                    "cmps": ("rsi", "rdi")}
NO_REGISTER_WRITTEN = re.compile(r"^(?:cmp[bwlq]?|test[bwlq]?|bt[wlq]?|nop[wlq]?|u?comis[sd]|ptest|prefetch\w*|clflush\w*)$")
WIDENING = {"movzbl": 1, "movzbw": 1, "movsbl": 1, "movsbw": 1, "movsbq": 1, "movzbq": 1, "movzwl": 2,
            "movswl": 2, "movswq": 2, "movzwq": 2, "movslq": 4}  # the width that each loads
ARITHMETIC = {"add": lambda a, b: a + b, "sub": lambda a, b: a - b, "imul": lambda a, b: a * b,
              "and": lambda a, b: a & b, "or": lambda a, b: a | b, "xor": lambda a, b: a ^ b}


class Told:
    """What a stop foretells from the return of an allocator's call in its line (Stores.window): the
    stores that the line makes straight from there, and where it keeps the block, its pointer stored
    whole from the register that the call returns it in (home), and nothing stored there after."""

    def __init__(self, returned, place, caller):
        self.returned, self.place, self.caller = returned, place, caller  # the return's breakpoint, its address, the call's
        self.stores, self.home = [], None  # [(address, size, store)]; (address, store), or False once overwritten

    def stored(self, target, store, mnemonic, operands, results):
        self.stores.append((target, store.size, store))
        if self.home:
            if target < self.home[0] + 8 and self.home[0] < target + store.size:
                self.home = False
        elif self.home is None and mnemonic in ("mov", "movq") and store.size == 8 and len(operands) == 2 \
                and operands[0].startswith("%") and canonical(operands[0]) in results:
            self.home = target, store


class Awaited:
    """A block that the allocator gives, which the line stores where a stop has foretold (Told): read
    from there once the line has run. Where the program stands short of that store instead, its
    return's breakpoint is hit for it, as before the stop told it; past the call, as only a signal
    stops it, the block is not known."""

    def __init__(self, returned, calling, home, memory):
        self.returned, self.calling, self.home, self.memory = returned, calling, home, memory

    def __call__(self):
        data = self.memory.read(self.home, 8)
        self.returned.took(self.calling, int.from_bytes(data, "little") if data else 0)

    def undone(self):
        self.returned.heap.calling = self.calling
        hit_at(self.returned, True)


def hit_at(returned, hit):
    """Whether the breakpoint where an allocator's call returns is hit from here on: changed only
    where it changes, as each change writes the program's memory, and only at a stop, the call's
    entry, which alone foretells it (a call foretold where a breakpoint is hit keeps its return's)."""
    if returned.enabled != hit:
        returned.enabled = hit


class Registers:
    """The values that the general registers will hold as a line's straight code runs from a stop:
    as the stop has them, then as its loads from memory known then, its moves and its arithmetic
    say; each other write, and each after a call, unknown (None). Its loads are of memory as the
    stop has it, less what the line has stored before them; once it has stored where it is not
    known, no load is known."""

    def __init__(self, frame, wide, memory):
        self.frame, self.memory, self.values, self.stores = frame, memory, {}, []
        self.wide = wide  # x86-64's registers, else i386's
        self.bits = 64 if self.wide else 32
        self.called = False  # past a call, whose registers are its own but the frame's pointers
        self.memory_known = True
        self.results = set()  # those that hold what the allocator's call just returned (Told)

    def forget_all(self):
        for name in ("rbp", "rsp"):
            self.values[name] = self.value_of(name)
        self.values = {name: value for name, value in self.values.items() if name in ("rbp", "rsp")}
        self.called = True

    def stored(self, address, size):
        self.stores.append((address, size))

    def stored_unknown(self):
        self.memory_known = False

    def value_of(self, register):
        name = canonical(register)
        if name in self.values:
            return self.values[name]
        if self.called or name not in GENERAL or not self.wide and not name[1:].isalpha():
            return None
        try:  # as the stop has it
            value = int(self.frame.read_register(name if self.wide else "e" + name[1:])) % (1 << self.bits)
        except (gdb.error, ValueError):
            value = None
        self.values[name] = value
        return value

    def operand_address(self, operand, following):
        parts = memory_operand(operand)
        return None if parts is None else effective_address(*parts, following, self.value_of)

    def load(self, address, size, signed):
        if not self.memory_known or any(start < address + size and address < start + length
                                        for start, length in self.stores):
            return None  # stored by the line itself before: not what memory holds now
        data = self.memory.read(address, size)
        return None if data is None else int.from_bytes(data, "little", signed=signed)

    def source_value(self, operand, following, width, signed=False):
        """An operand's value as an instruction reads it: an immediate, a register, or memory."""
        if operand.startswith("$"):
            return int(operand[1:], 0) % (1 << 64)
        if operand.startswith("%"):
            return self.value_of(operand)
        where = self.operand_address(operand, following)
        return None if where is None else self.load(where, width, signed)

    def follow(self, mnemonic, operands, following):
        """The instruction's effect on the registers that it writes, a store's too."""
        kind, *what = effect(mnemonic, tuple(operands))
        if self.results:  # what the call returned: in another register once moved there whole, gone once written
            moved = kind == "result" and what[0] in ("mov", "movq") and what[1] == 8 and operands[0].startswith("%") \
                and canonical(operands[0]) in self.results
            self.results.difference_update(written_by(kind, what))
            if moved:
                self.results.add(what[2])
        if kind == "forget":
            for name in what[0]:
                self.values[name] = None
        elif kind == "stack":
            self.shift_stack(what[0])
            for name in what[1]:
                self.values[name] = None
        elif kind == "cltq":
            value = self.value_of("rax")
            self.values["rax"] = None if value is None else sign_extend(value, 32) % (1 << 64)
        elif kind == "cltd":
            value, bits = self.value_of("rax"), what[0]
            self.values["rdx"] = None if value is None else (-1 if value >> (bits - 1) & 1 else 0) % (1 << bits)
        elif kind == "divide":
            self.divided(what[0], operands[0], following)
        elif kind == "result":
            base, size, target, forgotten = what
            for name in forgotten:
                self.values[name] = None
            self.values[target] = self.result(base, operands, size, following) if size in (4, 8) else None

    def result(self, base, operands, size, following):
        """What a move or arithmetic leaves in its destination, a register of size bytes (4 or 8);
        None where it is not known here."""
        mask = (1 << (8 * size)) - 1
        if len(operands) == 3 and base.startswith("imul") and operands[0].startswith("$"):
            other = self.source_value(operands[1], following, size)
            return None if other is None else int(operands[0][1:], 0) * other & mask
        if len(operands) != 2:
            return None
        source, destination = operands
        if base.startswith("lea"):
            value = self.operand_address(source, following)
            return None if value is None else value & mask
        if base.startswith("mov"):
            if base not in ("mov", "movl", "movq", "movabs", "movabsq") and base not in WIDENING:
                return None  # a vector's move
            value = self.source_value(source, following, WIDENING.get(base, size), signed=base.startswith("movs"))
            return None if value is None else value & mask
        current, other = self.value_of(destination), self.source_value(source, following, size)
        if current is None or other is None:
            return None
        current &= mask
        if base.startswith(("shl", "sal", "shr", "sar")) and base[3:] in ("", "l", "q"):
            count = other & (63 if size == 8 else 31)
            if base.startswith(("shl", "sal")):
                return current << count & mask
            if base.startswith("shr"):
                return current >> count
            return sign_extend(current, 8 * size) >> count & mask
        for name, operation in ARITHMETIC.items():
            if base.startswith(name) and base[len(name):] in ("", "l", "q"):
                return operation(current, other) & mask
        return None

    def divided(self, base, operand, following):
        """div and idiv: the quotient in rax and the remainder in rdx, of rdx:rax by the operand."""
        size = register_size(operand) if operand.startswith("%") else SUFFIX.get(base[-1])
        low, high = self.value_of("rax"), self.value_of("rdx")
        divisor = self.source_value(operand, following, size or 8, signed=False) if size in (4, 8) else None
        self.values["rax"] = self.values["rdx"] = None
        if low is None or high is None or divisor is None:
            return
        bits = 8 * size
        mask = (1 << bits) - 1
        dividend, divisor = (high & mask) << bits | low & mask, divisor & mask
        if base.startswith("idiv"):
            dividend, divisor = sign_extend(dividend, 2 * bits), sign_extend(divisor, bits)
        if divisor == 0:
            return
        quotient = abs(dividend) // abs(divisor) * (1 if (dividend < 0) == (divisor < 0) else -1)
        remainder = dividend - quotient * divisor
        if not -(1 << (bits - 1)) <= quotient < 1 << bits:
            return  # the division faults
        self.values["rax"], self.values["rdx"] = quotient & mask, remainder & mask

    def shift_stack(self, words):
        value = self.value_of("rsp")
        self.values["rsp"] = None if value is None else (value + words * self.bits // 8) % (1 << self.bits)


@functools.lru_cache(maxsize=None)  # of the instructions of the lines stopped in
def effect(mnemonic, operands):
    """How an instruction changes the registers: ("forget", names), ("stack", words, names forgotten),
    ("cltq",), ("cltd", bits), ("divide", base), ("result", base, size, register, names forgotten
    first), or ("none",)."""
    string = STRING.match(mnemonic)
    if string:
        return "forget", STRING_REGISTERS[string.group(1)] + ("rcx",) * mnemonic.startswith("rep")
    base = mnemonic.split()[-1]
    if NO_REGISTER_WRITTEN.match(base):
        return ("none",)
    if base in ("push", "pushq", "pushl"):
        return "stack", -1, ()
    if base in ("cltq", "cdqe"):
        return ("cltq",)
    if base in ("cltd", "cdq", "cqto", "cqo"):
        return "cltd", 32 if base in ("cltd", "cdq") else 64
    if base.startswith(("idiv", "div")) and len(operands) == 1:
        return "divide", base
    forgotten = tuple(name for name in next((names for prefix, names in IMPLIED.items() if base.startswith(prefix)), ())
                      if not base.startswith("imul") or len(operands) == 1)  # imul of two or three: its own
    if base.startswith(("xchg", "xadd", "cmpxchg")):
        return "forget", forgotten + tuple(canonical(operand) for operand in operands if operand.startswith("%"))
    destination = operands[-1] if operands else None
    popped = base in ("pop", "popq", "popl")
    if destination is None or not destination.startswith("%"):
        return ("stack", 1, forgotten) if popped else ("forget", forgotten)
    if popped:
        return "stack", 1, forgotten + (canonical(destination),)
    return "result", base, register_size(destination), canonical(destination), forgotten


def written_by(kind, what):
    """The registers that an instruction writes, by its effect."""
    if kind == "result":
        return (what[2], *what[3])
    if kind in ("forget", "stack"):
        return what[-1]
    return {"cltq": ("rax",), "cltd": ("rdx",), "divide": ("rax", "rdx")}.get(kind, ())


@functools.lru_cache(maxsize=None)
def memory_operand(operand):
    """A memory operand's (base, index, scale, displacement), or None."""
    match = OPERAND.match(operand)
    if match is None or match.group("segment") in ("fs", "gs") or "(" not in operand and not match.group("disp"):
        return None
    return (match.group("base"), match.group("index"), int(match.group("scale") or 1),
            int(match.group("disp"), 0) if match.group("disp") else 0)


def sign_extend(value, bits):
    value &= (1 << bits) - 1
    return value - (1 << bits) if value >> (bits - 1) else value
