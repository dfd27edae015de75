# Loaded inside gdb by tools/steps_record.py: the stores that the program's own code makes, as
# they run (x86's instructions, in gdb's AT&T syntax), each marking the bytes that it writes as
# written whatever they held. A store at a fixed place in the frame or the program's data, in a
# piece of its line that a step begins at, before the piece first branches or calls, runs whenever
# a step begins there: it is foretold at that stop and written once the line has run. Each other
# store gets a breakpoint, once, the first time its line is about to run, which never stops the
# program; a breakpoint where the program stands is not hit as it goes on, so the driver asks
# before each step (before_step). What a line certainly stores, from where it stands until it
# first branches, is what it is about to set.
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
        self.foretold = False  # written once its line has run, with no breakpoint of its own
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
            self.stores.queued.append((self.store.address, written))
        return False


class Stores:
    """The program's stores, each followed from the first time that its line is about to run."""

    def __init__(self, written, architecture):
        self.written = written
        self.followed = architecture in ARCHITECTURES  # else what a line assigns is read from its text
        self.lines = {}  # (file, line) -> the line's pieces of code, each [(start, end), its stores]
        self.at = {}  # address -> the store there, where a breakpoint follows it
        self.targets = {}  # a function's start -> where its jumps go
        self.windows = {}  # where a stop is -> the line's instructions from there, and whether plain
        self.queued = []  # (where, the bytes it writes) of each store met since the last stop

    def settle(self, frame):
        """At a stop: each store met since the last has run and written, but the last where the
        program stands on it, which another breakpoint there stopped before it ran."""
        queued, self.queued = self.queued, []
        if queued and queued[-1][0] == frame.pc():
            queued.pop()  # written as the program goes on from here (before_step)
        for _, written in queued:
            self.written.store(written)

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
        ends = {high for (_, high), _ in pieces}
        within = {target for (_, _), decoded in pieces for _, mnemonic, _, operands, _ in decoded
                  for target in jump_target(mnemonic, operands)}
        for (low, high), decoded in pieces:
            # Entered only where a stop is, as a step begins there: not run into from another
            # piece of the line, nor jumped to from within it.
            foretold = low not in ends and low not in within
            for address, mnemonic, store, operands, _ in decoded:
                foretold = foretold and (address == low or address not in targets)
                if store is not None:
                    store.foretold = foretold and store.fixed
                    if not store.foretold:
                        StoreBreakpoint(store, self)
                        self.at[store.address] = store
                if mnemonic.startswith(("j", "call", "ret", "loop")):
                    foretold = False  # past a branch or a call, which may not come back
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
        """Of the line about to run: what it certainly stores, from where it stands until it first
        branches, calls aside, which it is about to set; and of those what no breakpoint follows,
        the stores at fixed places before it first branches or calls, written once it has run.
        Each [(address, size)]."""
        window = self.window(frame, sal)
        return [(start, size) for start, size, _ in window], \
            [(start, size) for start, size, store in window if store.foretold]

    def window(self, frame, sal):
        """The stores that the line makes from where it stands until it first branches, calls
        aside, whose addresses are known: [(address, size, store)]. Where a store's address is in
        a register, the line's own loads and arithmetic before it are followed from the registers
        and memory now (a[i] = 0;, *number = n;); a store whose address is not known that way is
        left out."""
        pc = frame.pc()
        if pc not in self.windows:
            self.windows[pc] = self.instructions_from(frame, sal, pc)
        instructions, plain = self.windows[pc]
        if plain:  # its stores at fixed places alone, known from the frame's pointer now
            stores = [store for _, _, store, _, _ in instructions if store is not None]
            base = {"%rbp": int(frame.read_register("rbp")) % (1 << 64)} if stores else {}
            return [(store.destination(base.get), store.size, store) for store in stores]
        registers, found = Registers(frame), []
        for address, mnemonic, store, operands, length in instructions:
            if mnemonic.startswith("call"):
                registers.forget_all()  # what a call leaves in them is its own
                continue
            if store is not None and not store.repeated:
                target = store.destination(registers.value_of)
                if target is not None:
                    found.append((target, store.size, store))
                    registers.stored(target, store.size)
                continue
            registers.follow(mnemonic, operands, address + length)
        return found

    def instructions_from(self, frame, sal, pc):
        """The line's instructions from pc until it first branches, through the pieces of it that
        follow one another; and whether its stores there are all at fixed places."""
        pieces, straight = sorted(self.pieces(frame, sal)), []
        for (low, high), decoded in pieces:
            if low <= pc < high or straight and straight[-1][1] == low:
                straight.append((low, high, decoded))
            elif straight:
                break
        instructions = []
        for _, _, decoded in straight:
            for instruction in decoded:
                address, mnemonic = instruction[0], instruction[1]
                if address < pc:
                    continue
                if mnemonic.startswith(("j", "ret", "loop")):
                    break
                instructions.append(instruction)
            else:
                continue
            break
        plain = all(store is None or store.fixed for _, _, store, _, _ in instructions) and \
            frame.architecture().name() == "i386:x86-64"
        return instructions, plain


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


class Registers:
    """The values that the registers will hold as a line's straight code runs, as far as its loads
    from memory known now, its moves and its arithmetic say; each other write forgets one."""

    def __init__(self, frame):
        self.values, self.stores = {}, []
        wide = frame.architecture().name() == "i386:x86-64"
        for fixed in ("rbp", "rsp") if wide else ("ebp", "esp"):
            try:
                self.values[canonical(fixed)] = int(frame.read_register(fixed)) % (1 << (64 if wide else 32))
            except (gdb.error, ValueError):
                pass

    def forget_all(self):
        self.values = {name: value for name, value in self.values.items() if name in ("rbp", "rsp")}

    def stored(self, address, size):
        self.stores.append((address, size))

    def value_of(self, register):
        return self.values.get(canonical(register))

    def operand_address(self, operand, following):
        match = OPERAND.match(operand)
        if match is None or match.group("segment") in ("fs", "gs") or "(" not in operand and not match.group("disp"):
            return None
        return effective_address(match.group("base"), match.group("index"), int(match.group("scale") or 1),
                                 int(match.group("disp"), 0) if match.group("disp") else 0, following, self.value_of)

    def load(self, address, size, signed):
        if any(start < address + size and address < start + length for start, length in self.stores):
            return None  # stored by the line itself before: not what memory holds now
        try:
            data = bytes(gdb.selected_inferior().read_memory(address, size))
        except (gdb.error, gdb.MemoryError):
            return None
        return int.from_bytes(data, "little", signed=signed)

    def follow(self, mnemonic, operands, following):
        """The instruction's effect on the registers that it writes."""
        destination = operands[-1] if operands else None
        if mnemonic in ("cltq", "cdqe"):
            value = self.values.get("rax")
            self.values["rax"] = None if value is None else (value & 0xFFFFFFFF) - ((value & 0x80000000) << 1)
            return
        if destination is None or not destination.startswith("%"):
            return
        target, value = canonical(destination), None
        size = register_size(destination) or 8
        source = operands[0] if len(operands) == 2 else None
        if source is not None and mnemonic.startswith(("mov", "lea")):
            if mnemonic.startswith("lea"):
                value = self.operand_address(source, following)
            elif source.startswith("%"):
                value = self.values.get(canonical(source))
            elif source.startswith("$"):
                value = int(source[1:], 0)
            else:
                where = self.operand_address(source, following)
                signed = mnemonic.startswith("movs")
                width = 1 if mnemonic in ("movzbl", "movzbw", "movsbl", "movsbw", "movsbq", "movzbq") else \
                    2 if mnemonic in ("movzwl", "movswl", "movswq", "movzwq") else 4 if mnemonic in ("movslq",) else size
                value = None if where is None else self.load(where, width, signed)
            if value is not None and size == 4 and not mnemonic.startswith("movs"):
                value &= 0xFFFFFFFF  # a 32-bit move zeroes the top of the register
        elif source is not None and mnemonic.startswith(("add", "sub", "shl", "sal", "imul")) and len(operands) == 2:
            current = self.values.get(target)
            other = int(source[1:], 0) if source.startswith("$") else self.values.get(canonical(source)) \
                if source.startswith("%") else None
            if current is not None and other is not None:
                if mnemonic.startswith("add"):
                    value = current + other
                elif mnemonic.startswith("sub"):
                    value = current - other
                elif mnemonic.startswith("imul"):
                    value = current * other
                elif 0 <= other < 64:  # shl, sal
                    value = current << other
                value = None if value is None else value % (1 << 64)
        self.values[target] = value
