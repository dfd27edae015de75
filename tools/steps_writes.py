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

import gdb

from steps_bounds import BLOCK_BYTES, ELEMENTS, HEAP_BLOCKS, LOCAL_BYTES
from steps_values import hex_address

ASSIGNED = re.compile(r"(?<![\w.>\]])(\*?\w+(?:(?:\.|->)\w+|\[[^]=]*\])*)\s*(?:[-+*/%&|^]|<<|>>)?=(?!=)")


class Written:
    """The addresses of the bytes that the program has written, and of those the last step wrote."""

    def __init__(self):
        self.addresses, self.step = set(), set()
        self.assigned = set()  # what the line just run assigned itself, after which no NUL is taken for written
        self.stored = set()  # what the program's own stores wrote in the step under way

    def write(self, addresses):
        addresses = set(addresses)
        self.addresses |= addresses
        self.step |= addresses

    def store(self, addresses):
        """What one of the program's own store instructions wrote, as it ran."""
        addresses = set(addresses)
        self.write(addresses)
        self.stored |= addresses

    def forget(self, addresses):
        self.addresses.difference_update(addresses)
        self.step.difference_update(addresses)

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
        self.calling = None  # the same, followed from the call to its return without a stop

    def block_of(self, address):
        n = bisect.bisect_right(self.starts, address) - 1
        if n >= 0 and address < self.starts[n] + max(self.blocks[self.starts[n]]["size"], 1):
            return self.starts[n]
        return None

    def allocated(self, start, size, line, how, moved=()):
        """A block that the allocator gave; moved, where realloc gave it, is what the old block held
        that the program had written, by offset: realloc keeps it, as far as the new size."""
        if start in self.blocks:  # an address given again after its free
            self.forget(start)
        self.blocks[start] = {"size": size, "freed": False, "line": line, "how": how,
                              "initial": self.memory.read(start, min(size, BLOCK_BYTES)) or b""}
        bisect.insort(self.starts, start)
        self.live[start] = True
        kept = range(start, start + min(size, BLOCK_BYTES))
        self.written.addresses.difference_update(kept)
        if how == "calloc":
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

    def forget(self, start):
        del self.blocks[start]
        self.starts.remove(start)
        self.live.pop(start, None)
        self.snapshots.pop(start, None)

    def released(self, start):
        block = self.blocks.get(start)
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
        if now is not None and before is not None and not block["freed"]:
            self.written.block_changed(start, before, now)
        self.snapshots[start] = now


class Changes:
    """What a step changed in the shown locals and heap blocks, each read once a stop: every byte
    that differs from the last stop has been written, by a line or by a library call that it made."""

    def __init__(self, stack, memory, written, heap, order):
        self.stack, self.memory, self.written, self.heap, self.order = stack, memory, written, heap, order
        self.now = {}  # (frame number, name) -> a shown local's bytes at this stop
        self.shown_blocks, self.block_bytes = [], {}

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
        return int.from_bytes(now[: local.printer.size], self.order) if now else None

    def pointed_blocks(self):
        """The heap blocks that the shown locals point to, then the newest that are not freed."""
        found = []
        for record, local in self.stack.shown_locals():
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
        for record, local in self.stack.shown_locals():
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
        for record, local in self.stack.shown_locals():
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
