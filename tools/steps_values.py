# Loaded inside gdb by tools/steps_record.py: a value of the program in the trace's form, from the
# bytes that its memory holds. One small printer class for each kind of type, picked by the type
# as gdb's own pretty-printers are, and built once a type: it knows the scalars that the value is
# made of (the cells that a store writes whole) and encodes the value. The C++ library's types
# are read through libstdc++'s own printers (libstdcxx/v6/printers.py, installed beside the
# library), loaded explicitly; gdb's frames are never needed, so that a waiting frame's locals
# are read from its memory alone.
import glob
import json
import math
import re
import struct
import sys

import gdb

from steps_bounds import BLOCK_BYTES, CELLS, ELEMENTS, NOT_SHOWN, TEXT_CHARACTERS, UNALLOCATED, UNINITIALISED

UNREADABLE = (gdb.error, gdb.MemoryError, RuntimeError, ValueError, OverflowError, TypeError)


hex_address = hex  # 0x1f
as_json = json.JSONEncoder(ensure_ascii=False, separators=(",", ":")).encode  # as the trace is written
INVALID_FLOAT = "<invalid float value>"  # bytes that are no floating number, as gdb says it


def type_name(kind):
    """A type as a learner writes it: std::string, std::vector<int>."""
    name = str(kind).replace("std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >",
                             "std::string").replace("std::__cxx11::", "std::")
    # The default arguments, which the learner did not write: an allocator, a set's order, a hash.
    name = re.sub(r", std::allocator<([^<>]|<[^<>]*>)*> ?>", ">", name)
    return re.sub(r", std::(?:less|hash|equal_to|default_delete)<([^<>]|<[^<>]*>)*> ?", "", name).replace("> >", ">>")


def character(number):
    number &= 0xFF
    if 32 <= number < 127:
        return chr(number)
    return {0: "\\0", 9: "\\t", 10: "\\n", 13: "\\r"}.get(number, f"\\x{number:02x}")


def not_shown(address, name):
    return ["C_DATA", hex_address(address), name, NOT_SHOWN, {"not_shown": True}]


def unset(shown):
    return shown[:3] + [UNINITIALISED, {"leftover": shown[3]}]


def value_at(address, kind):
    return gdb.Value(address).cast(kind.pointer()).dereference()


class Printer:
    """A type's printer: `extent`, the bytes from its start that encoding reads; `cells`, its
    scalars as (offset, size) in the trace's order; `encode`, the value at an address from those
    bytes, marked unset where the program has not written it (`memory` says what it has); and
    whether it is `own`: its encoding is given by those bytes and marks alone, nothing that they
    point to."""

    own = True
    pointers = ()  # its pointers to data, as (offset, Target), which the heap is reached by

    def __init__(self, kind, name):
        self.size, self.name = kind.sizeof, name
        self.extent = self.size
        self.cells = [(0, self.size)]
        self.compound = False

    def encode(self, memory, address, data, always_set):
        shown = self.shown(memory, address, data)
        if always_set or memory.is_set(address, self.size):
            return shown
        return unset(shown)

    def encode_value(self, memory, value, order):
        """A value that is in no memory, such as one returned in registers, as set."""
        return self.encode(memory, 0, value_bytes(value, order), True)


class Integer(Printer):
    def __init__(self, kind, name, order):
        super().__init__(kind, name)
        self.signed, self.order = kind.is_signed if hasattr(kind, "is_signed") else not str(kind).startswith("unsigned"), order
        self.is_char = self.size == 1 and "char" in str(kind)
        self.label = "char" if self.is_char else str(kind)

    def shown(self, memory, address, data):
        number = int.from_bytes(data[: self.size], self.order, signed=self.signed)
        return ["C_DATA", hex_address(address), self.label, character(number) if self.is_char else number]


class Boolean(Printer):
    def shown(self, memory, address, data):
        return ["C_DATA", hex_address(address), "bool", int.from_bytes(data[: self.size], "little")]


class Enumeration(Printer):
    def __init__(self, kind, name):
        super().__init__(kind, name)
        self.kind = kind

    def shown(self, memory, address, data):  # by its name, as gdb says it
        return ["C_DATA", hex_address(address), self.name, str(value_at(address, self.kind))]


class Floating(Printer):
    def __init__(self, kind, name, order):
        super().__init__(kind, name)
        self.kind, self.label = kind, str(kind)
        self.format = {4: "f", 8: "d"}.get(self.size)
        self.format = self.format and ("<" if order == "little" else ">") + self.format

    def shown(self, memory, address, data):
        if self.format:
            return self.number(address, struct.unpack(self.format, data[: self.size])[0])
        try:  # a long double, whose leftover bytes may be no number at all
            return self.number(address, float(value_at(address, self.kind)))
        except (gdb.error, ValueError):
            return ["C_DATA", hex_address(address), self.label, INVALID_FLOAT]

    def number(self, address, number):
        # JSON has no NaN or infinity: those are written as C writes them.
        return ["C_DATA", hex_address(address), self.label, number if math.isfinite(number) else
                ("nan" if math.isnan(number) else "inf" if number > 0 else "-inf")]

    def encode_value(self, memory, value, order):
        return self.number(0, float(value))


class Target:
    """What a pointer points to, as a heap block is drawn through a pointer to its start: as the
    type pointed to, an object by its vtable's type, or else (a char, void) as bytes."""

    def __init__(self, kind, printers):
        stripped = kind.strip_typedefs()
        self.kind, self.key, self.name = kind, str(kind), type_name(kind)
        self.typed = stripped.code not in (gdb.TYPE_CODE_VOID, gdb.TYPE_CODE_FUNC) and stripped.sizeof > 1
        self.polymorphic = self.typed and stripped.code == gdb.TYPE_CODE_STRUCT and printers.is_polymorphic(stripped)


class Pointer(Printer):
    def __init__(self, kind, name, order, printers):
        super().__init__(kind, name)
        self.order = order
        pointee = kind.target().strip_typedefs()
        self.to_function = pointee.code == gdb.TYPE_CODE_FUNC
        self.to_bytes = pointee.code in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_CHAR) and pointee.sizeof == 1
        self.own = not self.to_bytes
        if not self.to_function:
            self.pointers = ((0, printers.target(kind.target())),)

    def shown(self, memory, address, data):
        target = int.from_bytes(data[: self.size], self.order)
        shown = ["C_DATA", hex_address(address), "pointer", hex_address(target)]
        if target and self.to_function:
            block = gdb.block_for_pc(target)
            return shown + ([{"function": block.function.name}] if block is not None and block.function else [])
        if target and self.to_bytes and memory.block_of(target) is None:
            text = memory.c_string(target)
            if text is not None:
                return shown + [{"text": text}]
        return shown

    def encode(self, memory, address, data, always_set):
        if not (always_set or memory.is_set(address, self.size)):
            return unset(["C_DATA", hex_address(address), "pointer",
                          hex_address(int.from_bytes(data[: self.size], self.order))])
        return self.shown(memory, address, data)


class Reference(Printer):
    """Another name of what it refers to: the referent's value, at the referent's address."""

    def __init__(self, kind, name, order, printers):
        super().__init__(kind, name)
        self.order, self.target = order, printers.of(kind.target())
        self.own = False

    def encode(self, memory, address, data, always_set):
        target = int.from_bytes(data[: self.size], self.order)
        referent = memory.read(target, self.target.extent)
        if referent is None:
            raise gdb.MemoryError("the referent cannot be read")
        return self.target.encode(memory, target, referent, always_set)


class Array(Printer):
    def __init__(self, kind, name, printers):
        super().__init__(kind, name)
        self.dimensions, element = [], kind
        while element.code == gdb.TYPE_CODE_ARRAY:
            low, high = element.range()
            self.dimensions.append(high - low + 1)
            element = element.target().strip_typedefs()
        self.element = printers.of(element)
        self.count = math.prod(self.dimensions)  # of the innermost elements
        self.step = max(element.sizeof, 1)
        # The first elements, as many as fit in a step's cells: of an array of structs, fewer.
        self.shown_count = min(self.count, ELEMENTS, max(1, CELLS // max(len(self.element.cells), 1)))
        self.extent = self.step * (self.shown_count - 1) + self.element.extent if self.shown_count else 0
        self.cells = [(n * self.step + offset, size) for n in range(self.shown_count) for offset, size in self.element.cells]
        self.pointers = tuple((n * self.step + offset, kind) for n in range(self.shown_count)
                              for offset, kind in self.element.pointers)
        self.compound = True
        self.cut = self.count if self.count > self.shown_count else None
        self.own = self.element.own

    def encode(self, memory, address, data, always_set):
        step, element = self.step, self.element
        cells = [element.encode(memory, address + n * step, data[n * step: n * step + element.extent], always_set)
                 for n in range(self.shown_count)]
        if len(self.dimensions) > 1 and self.count == self.shown_count:
            return ["C_MULTIDIMENSIONAL_ARRAY", hex_address(address), self.dimensions] + cells
        return ["C_ARRAY", hex_address(address)] + cells


class Structure(Printer):
    """A struct, a class or a union: its base classes' fields first, as the object holds them, then
    its own named fields, in their order; not the compiler's own (a vtable's pointer)."""

    def __init__(self, kind, name, printers):
        super().__init__(kind, name)
        self.fields = []
        for field in kind.fields():
            if not hasattr(field, "bitpos") or field.artificial or not (field.name or field.is_base_class):
                continue
            if field.is_base_class:
                base = printers.of(field.type)
                self.fields += [(name, field.bitpos // 8 + offset, printer) for name, offset, printer in
                                getattr(base, "fields", ())]
            elif field.bitsize:  # a bit-field is no whole byte: what gdb makes of it
                self.fields.append((field.name, field.bitpos // 8, BitField(kind, field)))
            else:
                self.fields.append((field.name, field.bitpos // 8, printers.of(field.type)))
        self.extent = max([offset + printer.extent for _, offset, printer in self.fields] + [0])
        self.cells = [(offset + start, size) for _, offset, printer in self.fields for start, size in printer.cells]
        self.pointers = tuple((offset + start, kind) for _, offset, printer in self.fields
                              for start, kind in printer.pointers)
        self.compound = True
        self.own = all(printer.own for _, _, printer in self.fields)

    def encode(self, memory, address, data, always_set):
        return ["C_STRUCT", hex_address(address), self.name] + [
            [name, printer.encode(memory, address + offset, data[offset: offset + printer.extent], always_set)]
            for name, offset, printer in self.fields]


class BitField(Printer):
    """A bit-field, which is no whole byte: what gdb makes of it, written with its word."""

    def __init__(self, struct, field):
        super().__init__(field.type.strip_typedefs(), type_name(field.type))
        self.struct, self.field = struct, field

    def shown(self, memory, address, data):
        value = value_at(address - self.field.bitpos // 8, self.struct)[self.field]
        return ["C_DATA", hex_address(address), self.name, int(value)]


class NotShown(Printer):
    """What cannot be read or is the library's own: its type, and "not shown"."""

    def encode(self, memory, address, data, always_set):
        return not_shown(address, self.name)


class LibraryPrinter(Printer):
    """A type of the C++ library, read through libstdc++'s own printer of it; one whose object the
    program has not constructed yet is a leftover, not shown."""

    own = False  # its elements are elsewhere

    def __init__(self, kind, name, printers, make):
        super().__init__(kind, name)
        self.kind, self.printers, self.make = kind, printers, make

    def encode(self, memory, address, data, always_set):
        if not (always_set or memory.is_set(address, self.size)):
            return ["C_DATA", hex_address(address), self.name, UNINITIALISED, {"leftover": NOT_SHOWN}]
        return self.shown(memory, address, self.make(value_at(address, self.kind)))

    def encode_value(self, memory, value, order):
        return self.shown(memory, 0, self.make(value))


class String(LibraryPrinter):
    def shown(self, memory, address, printer):
        text = printer.to_string()
        if hasattr(text, "address") and hasattr(text, "length"):  # a gdb.LazyString
            data = memory.read(int(text.address), min(text.length, TEXT_CHARACTERS * 4)) if text.length else b""
        else:
            data = str(text).encode()
        return ["C_DATA", hex_address(address), self.name,
                (data or b"").decode("utf-8", "backslashreplace")[:TEXT_CHARACTERS]]


class Sequence(LibraryPrinter):
    """A container whose printer gives its elements in order, as std::vector's does."""

    def shown(self, memory, address, printer):
        cells, scalars = [], 0
        for _, element in printer.children():
            printer_of = self.printers.of(element.type)
            scalars += len(printer_of.cells)
            if len(cells) == ELEMENTS or cells and scalars > CELLS:  # as many as fit in a step's cells
                break
            start = int(element.address)
            cells.append(printer_of.encode(memory, start, memory.read(start, printer_of.extent) or b"", True))
        return ["C_ARRAY", hex_address(address)] + cells


class SmartPointer(LibraryPrinter):
    """A smart pointer, as the pointer that its printer gives (get()): an arrow to what it owns,
    whose block is reached through it as through a pointer."""

    def __init__(self, kind, name, printers, make):
        super().__init__(kind, name, printers, make)
        target = kind.template_argument(0)
        offset = first_pointer(kind)
        self.pointers = ((offset, printers.target(target)),) if offset is not None else ()

    def shown(self, memory, address, printer):
        pointer = next(iter(printer.children()), (None, None))[1]
        target = int(pointer) if pointer is not None else 0
        return ["C_DATA", hex_address(address), "pointer", hex_address(target)]


def first_pointer(kind, offset=0):
    """The offset of the first pointer among a type's members and its bases' members, depth first."""
    for field in kind.strip_typedefs().fields():
        if not hasattr(field, "bitpos") or field.bitsize:
            continue
        member = field.type.strip_typedefs()
        if member.code == gdb.TYPE_CODE_PTR:
            return offset + field.bitpos // 8
        if member.code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
            found = first_pointer(member, offset + field.bitpos // 8)
            if found is not None:
                return found
    return None


class Optional(LibraryPrinter):
    """A std::optional: its value where it has one, else "no value"."""

    def shown(self, memory, address, printer):
        for _, value in printer.children():
            inner = self.printers.of(value.type)
            start = int(value.address)
            return inner.encode(memory, start, memory.read(start, inner.extent) or b"", True)
        return ["C_DATA", hex_address(address), self.name, "no value"]


class Mapping(LibraryPrinter):
    """A map, whose printer gives each key and then its value: a struct whose fields are named by
    the keys, as many as fit in a step's cells."""

    def shown(self, memory, address, printer):
        fields, scalars, key = [], 0, None
        for n, (_, item) in enumerate(printer.children()):
            inner = self.printers.of(item.type)
            start = int(item.address)
            encoded = inner.encode(memory, start, memory.read(start, inner.extent) or b"", True)
            if n % 2 == 0:
                key = encoded
                continue
            scalars += len(inner.cells)
            if len(fields) == ELEMENTS or fields and scalars > CELLS:
                break
            fields.append([key_text(key), encoded])
        return ["C_STRUCT", hex_address(address), self.name] + fields


def key_text(key):
    """A map's key as the name of its value's field: a number as written, a string in its quotes."""
    if key[0] != "C_DATA":
        return "…"
    if key[2].endswith("std::string"):
        return f'"{key[3]}"'
    return f"'{key[3]}'" if key[2] == "char" else str(key[3])


class Printers:
    """Each type's printer, built once: picked by the type's kind, and for the C++ library's own
    types by libstdc++'s printers where they draw the type as a string or as its elements."""

    # The types whose printers give their elements (or their key and value, their target, their
    # value) one by one, each in memory.
    LIBRARY = {"std::basic_string": String, "std::__cxx11::basic_string": String, "std::vector": Sequence,
               "std::list": Sequence, "std::__cxx11::list": Sequence, "std::forward_list": Sequence,
               "std::deque": Sequence, "std::set": Sequence, "std::multiset": Sequence,
               "std::unordered_set": Sequence, "std::unordered_multiset": Sequence,
               "std::map": Mapping, "std::multimap": Mapping, "std::unordered_map": Mapping,
               "std::unordered_multimap": Mapping, "std::optional": Optional,
               "std::unique_ptr": SmartPointer, "std::shared_ptr": SmartPointer, "std::weak_ptr": SmartPointer}

    def __init__(self):
        self.built, self.polymorphic, self.targets = {}, {}, {}
        self.order = "big" if "big endian" in gdb.execute("show endian", to_string=True) else "little"
        self.library = self.libstdcxx()

    @staticmethod
    def libstdcxx():
        """libstdc++'s printers' lookup, as its own gdb start-up would register them, or None."""
        for folder in sorted(glob.glob("/usr/share/gcc*/python"), reverse=True):
            if folder not in sys.path:
                sys.path.insert(0, folder)
            try:
                from libstdcxx.v6 import printers
            except ImportError:
                continue
            if printers.libstdcxx_printer is None:
                printers.build_libstdcxx_dictionary()
            return printers.libstdcxx_printer
        return None

    def target(self, kind):
        """What a pointer to the type points to, built once a type."""
        key = str(kind)
        if key not in self.targets:
            self.targets[key] = Target(kind, self)
        return self.targets[key]

    def is_polymorphic(self, kind):
        """Whether a class has virtual methods: a vtable's pointer, its own or a base's."""
        key = str(kind)
        if key not in self.polymorphic:
            self.polymorphic[key] = any(
                field.artificial and (field.name or "").startswith("_vptr")
                or field.is_base_class and self.is_polymorphic(field.type.strip_typedefs()) for field in kind.fields())
        return self.polymorphic[key]

    def derives(self, kind, base):
        """Whether a class is the one given or derived from it."""
        if kind.tag == base.tag:
            return True
        return any(field.is_base_class and self.derives(field.type.strip_typedefs(), base) for field in kind.fields())

    def of(self, declared):
        key = str(declared), declared.sizeof
        if key not in self.built:
            self.built[key] = self.build(declared)
        return self.built[key]

    def build(self, declared):
        kind, name = declared.strip_typedefs(), type_name(declared)
        code = kind.code
        try:
            if code == gdb.TYPE_CODE_ARRAY:
                return Array(kind, name, self)
            if code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION) and type_name(kind.unqualified()).startswith("std::"):
                return self.library_type(kind, name)
            if code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
                return Structure(kind, name, self)
            if code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
                return Reference(kind, name, self.order, self)
            if code == gdb.TYPE_CODE_PTR:
                return Pointer(kind, name, self.order, self)
            if code == gdb.TYPE_CODE_BOOL:
                return Boolean(kind, name)
            if code == gdb.TYPE_CODE_ENUM:
                return Enumeration(kind, name)
            if code in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_CHAR):
                return Integer(kind, name, self.order)
            if code == gdb.TYPE_CODE_FLT:
                return Floating(kind, name, self.order)
        except (gdb.error, RuntimeError, ValueError, TypeError):
            pass
        return NotShown(kind, name)

    def library_type(self, kind, name):
        base = re.match(r"[\w:]+", kind.unqualified().tag or str(kind.unqualified())).group(0)
        if base == "std::array" and kind.fields():  # a struct of one array, which gdb prints as it is
            return Structure(kind, name, self).fields[0][2]
        chosen = self.LIBRARY.get(base)
        if chosen is None or self.library is None:
            return NotShown(kind, name)
        lookup = self.library.lookup.get(base)
        if lookup is None:
            return NotShown(kind, name)
        return chosen(kind, name, self, lookup.invoke)


def value_bytes(value, order):
    """The bytes of a value that is in no memory, such as one returned in registers."""
    kind = value.type.strip_typedefs()
    if kind.code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
        data = bytearray(kind.sizeof)
        for field in kind.fields():
            if hasattr(field, "bitpos") and not field.bitsize and field.type.sizeof:
                piece = value_bytes(value[field], order)
                data[field.bitpos // 8: field.bitpos // 8 + len(piece)] = piece
        return bytes(data)
    if kind.code == gdb.TYPE_CODE_ARRAY:
        low, high = kind.range()
        return b"".join(value_bytes(value[n], order) for n in range(low, high + 1))
    if kind.code == gdb.TYPE_CODE_FLT and kind.sizeof in (4, 8):
        return struct.pack(("<" if order == "little" else ">") + ("f" if kind.sizeof == 4 else "d"), float(value))
    return (int(value) % (1 << (8 * kind.sizeof))).to_bytes(kind.sizeof, order)


class Known:
    """What the printers ask of the run: memory, whether the program has written it, the heap."""

    def __init__(self, memory, written, heap):
        self.read, self.c_string = memory.read, memory.c_string
        self.is_set, self.block_of = written.is_set, heap.block_of




class Values:
    """The one way in to encoding: a local of a frame, a value that gdb gives, what a function
    returned; each by its type's printer, asked of the run what it knows (see Known)."""

    def __init__(self, memory, written, heap):
        self.printers = Printers()
        self.of = self.printers.of
        self.memory, self.written = memory, written
        self.known = Known(memory, written, heap)

    def local(self, record, local, data):
        if local.address is None and local.is_reference:
            return not_shown(0, local.printer.name)
        if local.address is None:
            try:
                return self.value(local.symbol.value(record.frame))
            except UNREADABLE:
                return not_shown(0, local.type)
        if data is None:
            data = self.memory.read(local.address, local.printer.extent)
        # Where a local's bytes are the same, and no step since has written any of them, so is what
        # they encode, unless they point to what they show.
        kept = record.encoded.get((local.name, local.address))
        if kept is not None and kept[0] == data and not self.written.wrote_in_step(local.address, local.printer.extent):
            return kept[1]
        try:
            if data is None:
                raise gdb.MemoryError("cannot be read")
            encoded = local.printer.encode(self.known, local.address, data, False)
        except UNREADABLE:
            return not_shown(local.address, local.printer.name if local.is_reference else local.type)
        if local.printer.own and local.followed:
            record.encoded[local.name, local.address] = (data, encoded)
        return encoded

    def value(self, value):
        """A value that gdb gives, such as what a function returned, as set."""
        printer = self.of(value.type)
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

    def returned(self, kind, registers):
        """What a function of the program has just returned, of the type given, from the registers
        where the calling convention puts it: None where it returns nothing."""
        stripped = kind.strip_typedefs()
        if stripped.code == gdb.TYPE_CODE_VOID:
            return None
        printer = self.of(kind)
        try:
            if stripped.code == gdb.TYPE_CODE_FLT:
                data = (int(gdb.parse_and_eval(registers[1])["v2_int64"][0]) % (1 << 64)).to_bytes(8, "little")
            else:
                data = (int(gdb.parse_and_eval(registers[0])) % (1 << 64)).to_bytes(8, self.printers.order)
            return printer.encode(self.known, 0, data, True)
        except UNREADABLE:
            return not_shown(0, type_name(kind))

    def blocks(self, known_blocks, changes):
        """The shown heap blocks, as the trace's heap and its heap_blocks: bytes, or the elements of
        the type that a pointer into them points to, one object a struct of its own."""
        heap, blocks, texts = {}, {}, {"heap": [], "heap_blocks": []}
        heap_texts, block_texts, wrote = texts["heap"], texts["heap_blocks"], self.written.wrote_in_step
        for start, view in changes.views.items():
            block = known_blocks[start]
            memory = changes.block_bytes.get(start) or bytes(view.extent)
            # The very block, its bytes the same, freed or not as it was, and none of them written by
            # this step: what the last point held of it, where its cells show nothing beyond it.
            same, said = view.same, view.said
            if said is not None and same is not None and same[0] is block and same[2] == block["freed"] \
                    and same[1] == memory and (view.printer is None or view.printer.own) and not wrote(start, view.extent):
                address = hex_address(start)
                heap[address], blocks[address] = said[0], said[2]
                heap_texts.append(said[3])
                block_texts.append(said[4])
                continue
            view.same = block, memory, block["freed"]
            if view.printer is not None:
                cells, element = self.typed_cells(start, view, memory), view.name
                one = block["size"] // view.step == 1 and cells[0][0] == "C_STRUCT"
            else:
                cells, memory = self.byte_cells(start, block, memory)
                element, one = "char", False
            # The same cells are the same value, made once.
            if view.value is None or view.value[0] is not cells:
                view.value = cells, cells[0] if one else ["C_ARRAY", hex_address(start)] + cells
            address = hex_address(start)
            heap[address] = view.value[1]
            text = memory.split(b"\0")[0] if element == "char" else b""
            text_set = element == "char" and not block["freed"] and len(text) > 0 and self.written.is_set(start, len(text))
            # The block as the last point held it, where its cells are those very ones and its facts
            # the same: that very entry, and its JSON again.
            facts = block["size"], block["freed"], block["line"], block["how"], element, text, text_set
            if view.said is None or view.said[0] is not heap[address] or view.said[1] != facts:
                said = {
                    "size": block["size"],
                    "freed": block["freed"],
                    "allocated_at": block["line"],
                    "by": block["how"],
                    "type": element,
                    **({} if element == "char" else {"elements": block["size"] // view.step}),
                    "text": text.decode("utf-8", "replace"),
                    "text_set": text_set,
                }
                view.said = heap[address], facts, said, f'"{address}":{as_json(heap[address])}', f'"{address}":{as_json(said)}'
            blocks[address] = view.said[2]
            texts["heap"].append(view.said[3])
            texts["heap_blocks"].append(view.said[4])
        return heap, blocks, texts

    def typed_cells(self, start, view, data):
        # The same bytes, written the same, are the same cells, where they show nothing else.
        key = data, frozenset(self.written.addresses.intersection(range(start, start + view.extent)))
        if view.printer.own and view.kept is not None and view.kept[0] == key:
            return view.kept[1]
        cells, printer, step = [], view.printer, view.step
        view.kept = key, cells
        for n in range(view.count):
            try:
                cells.append(printer.encode(self.known, start + n * step, data[n * step: n * step + printer.extent], False))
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
