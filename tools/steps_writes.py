# Loaded inside gdb by tools/steps_record.py: what the program has written, and its heap blocks.
#
# gdb knows what memory holds, not whether the program has written it, so that is followed here:
# the memory that a line assigns (NAME, NAME[INDEX], *NAME, worked out before the line runs, in
# the frame that runs it) counts as written once the line has run, and so does every byte of a
# local or of a heap block that a step changed (what a library call such as scanf stores). A
# local, an array cell or a heap byte that has been neither is uninitialised: its value is a
# leftover of whatever the memory held before.
import bisect
import re
import struct

import gdb

from steps_bounds import BLOCK_BYTES, ELEMENTS, HEAP_BLOCKS, HEAP_CELLS, LOCAL_BYTES
from steps_values import hex_address

POINTED_KEPT = 1024  # values whose blocks pointed into are kept, at most: the bytes of a few steps' locals
VTABLE = re.compile(r"vtable for (.+?) \+ \d+ in section")  # gdb's info symbol of a vtable's pointer
ASSIGNED = re.compile(r"(?<![\w.>\]])(\*?\w+(?:(?:\.|->)\w+|\[[^]=]*\])*)\s*(?:[-+*/%&|^]|<<|>>)?=(?!=)")


class Written:
    """The addresses of the bytes that the program has written, and of those the last step wrote."""

    def __init__(self):
        self.addresses = set()
        self.assigned = set()  # what the line just run assigned itself, after which no NUL is taken for written
        self.next_step()

    def next_step(self):
        """From here on, what the next step writes."""
        self.step = set()
        self.stored = set()  # what the program's own stores wrote in the step under way
        self.bounds = None  # the lowest and highest address of step, once asked, while it is the same

    def write(self, addresses):
        addresses = set(addresses)
        self.addresses |= addresses
        self.step |= addresses
        self.bounds = None

    def store(self, addresses):
        """What one of the program's own store instructions wrote, as it ran."""
        addresses = set(addresses)
        self.write(addresses)
        self.stored |= addresses

    def forget(self, addresses):
        self.addresses.difference_update(addresses)
        self.step.difference_update(addresses)
        self.bounds = None

    def wrote_in_step(self, address, size):
        """Whether the step under way has written any of the size bytes from address."""
        if not self.step:
            return False
        if self.bounds is None:
            self.bounds = min(self.step), max(self.step)
        return overlaps(self.step, *self.bounds, address, size)

    def is_set(self, address, size):
        return self.addresses.issuperset(range(address, address + size))

    def local_changed(self, address, cells, before, now, is_bytes):
        """A local's bytes at this stop beside the last: a store writes a whole scalar, though only
        some of its bytes may change."""
        for start, length in cells:
            if now[start: start + length] != before[start: start + length]:
                self.write(range(address + start, address + start + length))
        if is_bytes:
            self.string_end(address, now, {address + n for n in range(min(len(now), len(before))) if now[n] != before[n]})

    def block_changed(self, start, before, now):
        changed = {start + n for n in range(min(len(now), len(before))) if now[n] != before[n]}
        self.write(changed)
        if changed:
            self.string_end(start, now, changed)

    def string_end(self, start, memory, changed):
        """A string that a library call stored from start ends in its NUL, which may have been one
        already."""
        if changed <= self.assigned:
            return
        text = memory.split(b"\0")[0]
        if text and len(text) < len(memory) and self.is_set(start, len(text)) and start + len(text) not in self.addresses:
            self.write([start + len(text)])


def planned(frame, line_text, declared):
    """What the line about to run in the newest frame assigns, worked out before it runs:
    [(address, size)]. declared: the names of the locals that the line declares."""
    code = re.sub(r'"(?:[^"\\]|\\.)*"', '""', line_text.split("//")[0])
    if declared:  # a local's declaration, which its initialiser writes whole
        targets = [name for name in declared if "=" in code or "{" in code or "(" in code]
    else:
        targets = ASSIGNED.findall(code)
    resolved = []
    if targets:
        frame.select()
    for target in targets:
        try:
            value = gdb.parse_and_eval(target)
            if value.type.strip_typedefs().code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
                value = value.referenced_value()
            if value.address is not None:
                resolved.append((int(value.address), min(value.type.sizeof, LOCAL_BYTES)))
        except gdb.error:
            pass
    return resolved


class Heap:
    """The heap blocks that the program's own calls of the allocator give and take back."""

    def __init__(self, written, memory):
        self.written, self.memory = written, memory
        self.blocks = {}  # address -> {"size", "freed", "line", "how", "initial", and "cells", its last encoding}
        self.starts = []  # the blocks' addresses, in order
        self.live = {}  # the blocks not freed, in the order of their allocation (a dict keeps it)
        self.snapshots = {}
        self.allocating = None  # (how, size, line) of the program's call of the allocator under way, stopped in
        self.calling = None  # the call, and the same, followed from the call to its return without a stop
        self.version = 0  # counts the changes to where the blocks are and how large

    def block_of(self, address):
        n = bisect.bisect_right(self.starts, address) - 1
        if n >= 0 and address < self.starts[n] + max(self.blocks[self.starts[n]]["size"], 1):
            return self.starts[n]
        return None

    def allocated(self, start, size, line, how, moved=(), constructed=False):
        """A block that the allocator gave; moved, where realloc gave it, is what the old block held
        that the program had written, by offset: realloc keeps it, as far as the new size; and
        constructed, where the library's template that allocated it constructs it whole."""
        self.version += 1
        if start in self.blocks:  # an address given again after its free
            self.forget(start)
        self.blocks[start] = {"size": size, "freed": False, "line": line, "how": how,
                              "initial": self.memory.read(start, min(size, BLOCK_BYTES)) or b""}
        bisect.insort(self.starts, start)
        self.live[start] = True
        kept = range(start, start + min(size, BLOCK_BYTES))
        self.written.addresses.difference_update(kept)
        if how == "calloc" or constructed:
            self.written.write(kept)
        self.written.addresses.update(start + offset for offset in moved if offset < min(size, BLOCK_BYTES))

    def reallocated(self, start):
        """What the block at start, which realloc is given, held that the program had written, by
        offset; the block is freed."""
        block = self.blocks.get(start)
        if block is None or block["freed"]:
            return ()
        moved = {offset for offset in range(min(block["size"], BLOCK_BYTES)) if start + offset in self.written.addresses}
        self.released(start)
        return moved

    def resized(self, start, size):
        self.blocks[start]["size"] = size
        self.version += 1

    def forget(self, start):
        self.version += 1
        del self.blocks[start]
        self.starts.remove(start)
        self.live.pop(start, None)
        self.snapshots.pop(start, None)

    def released(self, start, block=None):
        """The block at start freed: where block is given, only where it is still that one."""
        if block is None:
            block = self.blocks.get(start)
        elif self.blocks.get(start) is not block:
            return  # given again since the call that freed it
        if block is not None and not block["freed"]:
            # What free stores in the block is the allocator's, not the program's.
            block["freed"] = True
            self.live.pop(start, None)
            self.written.forget(range(start, start + min(block["size"], BLOCK_BYTES)))

    def newest_live(self, count, besides):
        """The newest blocks that are not freed, at most count, none of besides."""
        found = []
        for start in reversed(self.live):
            if len(found) == count:
                break
            if start not in besides:
                found.append(start)
        return found

    def changed(self, start, now):
        """A shown block's bytes at this stop beside the last time it was shown."""
        block = self.blocks[start]
        before = self.snapshots.get(start, block["initial"])
        if now is not None and before is not None and not block["freed"] and now != before:
            self.written.block_changed(start, before, now)
        self.snapshots[start] = now


class Changes:
    """What a step changed in the shown locals and heap blocks, each read once a stop: every byte
    that differs from the last stop has been written, by a line or by a library call that it made."""

    def __init__(self, stack, memory, written, heap, printers):
        self.stack, self.memory, self.written, self.heap = stack, memory, written, heap
        self.now = {}  # (frame number, name) -> a shown local's bytes at this stop
        self.shown_blocks, self.block_bytes, self.views = [], {}, {}
        self.printers, self.order = printers, printers.order
        self.word = gdb.lookup_type("char").pointer().sizeof
        self.vtables = {}  # a vtable's pointer -> its class, or None
        self.block_views = {}  # (start, size, what it holds) -> its BlockView
        self.pointer_words = {}  # id of a type's pointers -> them, and how they are read at once
        self.has_classes = "c++" in gdb.execute("show language", to_string=True)  # so vtables
        self.pointed, self.pointed_version = {}, None  # the blocks that each value's bytes point into

    def note(self):
        """Reads each shown local and heap block, once, beside the last stop."""
        newest = self.stack.frames[-1]
        self.written.assigned = {a for start, size in newest.pending for a in range(start, start + size)} | \
            self.written.stored
        self.now = {}
        for record, local in self.stack.shown_locals():
            if not local.followed:
                continue
            now = self.memory.read(local.address, local.extent)
            before = record.snapshot.get(local.name)
            if now is not None and before is not None and before[0] == local.address:
                if now == before[1]:  # kept as the very bytes of the last stop, which those who ask again know at once
                    now = before[1]
                else:
                    size = local.size
                    if now[:size] != before[1][:size]:
                        self.written.local_changed(local.address, local.printer.cells, before[1][:size], now[:size],
                                                   local.is_bytes)
                    record.snapshot[local.name] = (local.address, now)
            else:
                record.snapshot[local.name] = (local.address, now)
            self.now[record.number, local.name] = now
        self.block_bytes = {}
        self.shown_blocks = self.pointed_blocks()
        for start in self.shown_blocks:
            self.heap.changed(start, self.block_bytes[start])

    def pointed_blocks(self):
        """The heap blocks that the shown locals and globals point into, then those that the blocks
        reached point into (a list's nodes, a tree's), in the order reached, then the newest that
        are not freed: HEAP_BLOCKS at most, their cells within HEAP_CELLS. Each is shown as what the
        first typed pointer into it points to, else as bytes."""
        kinds, reached = {}, []  # start -> its elements' type, or None; in the order reached

        def follow(data, pointers):
            for start, at_start, pointee in self.blocks_pointed_to(pointers, data):
                if start not in kinds:
                    reached.append(start)
                    kinds[start] = None
                if kinds[start] is None and pointee.typed and at_start:
                    kinds[start] = self.element_type(pointee, start)

        for record, local in self.stack.shown_locals():
            now = self.now.get((record.number, local.name))
            if now is not None and local.printer.pointers:
                follow(now, local.printer.pointers)
        views, cells, blocks, read = {}, 0, self.heap.blocks, self.memory.read
        self.views = views
        for start in reached:  # which grows as the blocks reached point on
            if len(views) == HEAP_BLOCKS:
                break
            block = blocks[start]
            view = self.view_of(start, block, None if block["freed"] else kinds[start])
            if views and cells + len(view.cells) > HEAP_CELLS:
                continue
            cells += len(view.cells)
            views[start] = view
            data = self.block_bytes[start] = read(start, view.extent) or b""
            if view.printer is not None and view.printer.pointers:
                for element in range(view.count):
                    follow(data[element * view.step:], view.printer.pointers)
        for start in self.heap.newest_live(HEAP_BLOCKS - len(self.views), self.views):
            data = self.memory.read(start, BLOCK_BYTES) or b""
            view = self.view_of(start, self.heap.blocks[start], self.object_type(start, data) if self.has_classes else None)
            if self.views and cells + len(view.cells) > HEAP_CELLS:
                break
            cells += len(view.cells)
            self.views[start] = view
            self.block_bytes[start] = data[: view.extent]
        return list(self.views)

    def blocks_pointed_to(self, pointers, data):
        """Of a value's pointers, read from its bytes, those into a heap block: [(the block's start,
        whether at its start, what the pointer points to)]; kept while the blocks stay where they are."""
        if not pointers:
            return ()
        if self.pointed_version != self.heap.version or len(self.pointed) > POINTED_KEPT:
            self.pointed, self.pointed_version = {}, self.heap.version
        key = id(pointers), data
        found = self.pointed.get(key)
        if found is None:
            found = []
            for target, (_, pointee) in zip(self.words_of(pointers, data), pointers):
                start = self.heap.block_of(target) if target else None
                if start is not None:
                    found.append((start, target == start, pointee))
            self.pointed[key] = found
        return found

    def words_of(self, pointers, data):
        """The words at a value's pointers' offsets in its bytes, read at once by a layout built
        once for the value's type (a union's, whose pointers overlap, one by one)."""
        kept = self.pointer_words.get(id(pointers))
        if kept is None:
            layout, at = "<" if self.order == "little" else ">", 0
            for offset, _ in pointers:
                if offset < at:
                    layout = None
                    break
                layout += f"{offset - at}x{'Q' if self.word == 8 else 'I'}"
                at = offset + self.word
            kept = self.pointer_words[id(pointers)] = (pointers, struct.Struct(layout) if layout else None)
        words = kept[1]
        if words is not None and len(data) >= words.size:
            return words.unpack_from(data)
        return [int.from_bytes(data[offset: offset + self.word], self.order) if offset + self.word <= len(data) else 0
                for offset, _ in pointers]

    def view_of(self, start, block, target):
        """How the block is drawn as what the target says it holds: built once for each."""
        key = start, block["size"], target.key if target is not None else None
        if key not in self.block_views:
            self.block_views[key] = BlockView(block, target, self.printers)
        return self.block_views[key]

    def element_type(self, pointee, start):
        """What a block holds, by a typed pointer to its start: elements of the type pointed to, an
        object by its dynamic type (its vtable's). A block that only a pointer to a byte or to void
        points to, or one into the block (a shared_ptr's, past its counts), is bytes."""
        if not pointee.polymorphic:
            return pointee
        try:
            dynamic = gdb.Value(start).cast(pointee.kind.pointer()).dynamic_type.target()
        except (gdb.error, RuntimeError):
            return pointee
        # Not a base's while the object's own constructor has not set its vtable yet.
        if self.printers.derives(dynamic.strip_typedefs(), pointee.kind.strip_typedefs()):
            return self.printers.target(dynamic)
        return pointee

    def object_type(self, start, data):
        """The class of an object that no typed pointer points to yet, such as one that new has
        just made, by the vtable that its first word (of data, its bytes) points to; None where it
        is no such object."""
        if len(data) < self.word:
            return None
        vtable = int.from_bytes(data[: self.word], self.order)
        if vtable not in self.vtables:
            self.vtables[vtable] = None
            try:
                found = VTABLE.match(gdb.execute(f"info symbol {vtable}", to_string=True))
                if found:
                    self.vtables[vtable] = gdb.lookup_type(found.group(1))
            except (gdb.error, RuntimeError):
                pass
        kind = self.vtables[vtable]
        return self.printers.target(kind) if kind is not None and kind.sizeof <= self.heap.blocks[start]["size"] else None

    def written_names(self, new):
        """Which locals, cells and heap bytes the addresses given hold: [frame_id, name, index or
        null], or ["heap", address, element]."""
        found = []
        if not new:
            return found
        low, high = min(new), max(new)
        for record, local in self.stack.shown_locals():
            address = local.address
            if not local.followed or not overlaps(new, low, high, address, max(local.size, local.printer.extent)):
                continue
            if local.printer.compound:
                found += [[record.number, local.name, n] for n, (start, size) in enumerate(local.printer.cells)
                          if overlaps(new, low, high, address + start, size)]
            elif overlaps(new, low, high, address, local.size):
                found.append([record.number, local.name, None])
        for start in self.shown_blocks:
            view = self.views[start]
            if high < start or low >= start + view.extent or not overlaps(new, low, high, start, view.extent):
                continue
            found += [["heap", hex_address(start), n] for n, (offset, size) in enumerate(view.cells)
                      if overlaps(new, low, high, start + offset, size)]
        return found


def overlaps(addresses, low, high, start, size):
    """Whether any of the addresses (from low to high) is among the size bytes from start."""
    if high < start or low >= start + size:
        return False
    if len(addresses) < size:
        return any(start <= address < start + size for address in addresses)
    return not addresses.isdisjoint(range(start, start + size))


class BlockView:
    """How a shown heap block is read and drawn: as elements of a type, as many as fit in a step's
    cells, or as bytes; its cells as (offset, size), in the trace's order."""

    def __init__(self, block, target, printers):
        kind = target.kind if target is not None else None
        self.kind, self.printer = kind, printers.of(kind) if kind is not None else None
        self.kept = None  # the bytes and marks last encoded, and their cells
        self.said = None  # the block as the last point held it, and its JSON
        self.same = None  # the block, its bytes and whether freed, as the last point held it
        self.value = None  # its cells, and the value made of them
        self.name = target.name if target is not None else "char"
        if self.printer is None or block["size"] < kind.sizeof:
            self.kind = self.printer = None
            self.name = "char"
            self.step, self.count, self.extent = 1, min(block["size"], ELEMENTS), min(block["size"], BLOCK_BYTES)
            self.cells = [(n, 1) for n in range(self.count)]
            return
        self.step = kind.sizeof
        self.count = min(block["size"] // self.step, ELEMENTS, max(1, HEAP_CELLS // max(len(self.printer.cells), 1)))
        self.extent = self.step * (self.count - 1) + self.printer.extent
        self.cells = [(n * self.step + offset, size) for n in range(self.count) for offset, size in self.printer.cells]
