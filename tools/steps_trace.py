"""The trace of a run, as tools/steps_record.py writes it and docs/steps.md describes it (Python
Tutor's trace format, with its C and C++ values): what a value, a point and a run say, read the
same way by the drawer, the tests and the tools that keep the documents' traces. No gdb here."""
from steps_bounds import LIMIT, UNALLOCATED, UNINITIALISED


def is_unset(value):
    return value[0] == "C_DATA" and value[3] in (UNINITIALISED, UNALLOCATED)


def leftover(value):
    return value[4].get("leftover") if len(value) > 4 and isinstance(value[4], dict) else None


def function_of(value):
    return value[4].get("function") if len(value) > 4 and isinstance(value[4], dict) else None


def pointer_text(value):
    return value[4].get("text") if len(value) > 4 and isinstance(value[4], dict) else None


def is_not_shown(value):
    return len(value) > 4 and isinstance(value[4], dict) and value[4].get("not_shown")


PLAIN = frozenset((str, int, type(None)))  # scalars whose == is their text's: 0 == 0.0 == -0.0 and 1 == True are not


def is_plain(value):
    """Whether a value holds plain scalars alone (no float, no bool), so that a value equal to it
    is drawn and said the same; the values of a type unknown here are not. A loop a level over
    the scalars of an array, since each step asks it of a value unchanged."""
    kind = value[0]
    if kind == "C_DATA":
        return is_plain_scalar(value)
    if kind == "C_ARRAY":
        parts = value[2:]
    elif kind == "C_MULTIDIMENSIONAL_ARRAY":
        parts = value[3:]
    elif kind == "C_STRUCT":
        parts = [field for _, field in value[3:]]
    else:
        return False
    for part in parts:
        if part[0] == "C_DATA":
            if type(part[3]) not in PLAIN or len(part) > 4 and not is_plain_scalar(part):
                return False
        elif not is_plain(part):
            return False
    return True


def is_plain_scalar(value):
    extra = value[4] if len(value) > 4 else None
    return type(value[3]) in PLAIN and (type(extra) in PLAIN or type(extra) is dict and
                                        all(type(item) in PLAIN for item in extra.values()))


def shared_with(point, before):
    """The point, each of its values that is the same as the point before's (equal and plain) made
    that very value: a run's points are kept till its page is written, and most of what a step
    shows is what the step before showed, so that they take the memory of what changed."""
    if before is None:
        return point
    for key in ("heap", "globals"):
        kept = before.get(key)
        if kept:
            values = point.get(key, {})
            for name, value in values.items():
                old = kept.get(name)
                if old is not None and old is not value and old == value and is_plain(value):
                    values[name] = old
    frames = {frame["frame_id"]: frame for frame in before.get("stack_to_render", ())}
    for frame in point.get("stack_to_render", ()):
        kept = frames.get(frame["frame_id"])
        if kept is not None:
            values = frame["encoded_locals"]
            for name, value in values.items():
                old = kept["encoded_locals"].get(name)
                if old is not None and old == value and is_plain(value):
                    values[name] = old
    return point


def is_plain_block(block):
    """Whether a heap block's fields are plain: its numbers no floats (its flags, bools, are read as
    true or false alone)."""
    return all(type(field) in PLAIN or type(field) is bool for field in block.values())


def is_compound(value):
    return value[0] in ("C_ARRAY", "C_MULTIDIMENSIONAL_ARRAY", "C_STRUCT")


def leaves(value, path=""):
    """A compound value's scalars in their order, each with its path: [2], [1][2], .px; a list, built
    without a generator a level, since each step's picture and words ask for it often."""
    kind = value[0]
    if kind == "C_DATA":
        return [(path, value)]
    found = []
    if kind == "C_ARRAY":
        for n, cell in enumerate(value[2:]):
            if cell[0] == "C_DATA":
                found.append((f"{path}[{n}]", cell))
            else:
                found += leaves(cell, f"{path}[{n}]")
    elif kind == "C_MULTIDIMENSIONAL_ARRAY":
        dimensions = value[2]
        for n, cell in enumerate(value[3:]):
            index, rest = [], n
            for size in reversed(dimensions):
                index.insert(0, rest % size)
                rest //= size
            found += leaves(cell, path + "".join(f"[{k}]" for k in index))
    elif kind == "C_STRUCT":
        for name, field in value[3:]:
            found += leaves(field, f"{path}.{name}")
    else:
        found.append((path, value))
    return found


def block_cells(value):
    """A heap block's scalars in their order, each with the label under its cell: an element's
    index (3), an object's field (value), a field of an element (0.value)."""
    labelled = []
    for path, cell in leaves(value):
        if value[0] == "C_ARRAY" and path.startswith("["):
            index, _, rest = path[1:].partition("]")
            path = index + rest
        labelled.append((path.lstrip("."), cell))
    return labelled


GLOBALS = "global variables"  # the frame of the program's globals, as a picture names it


def drawn_frames(point):
    """The frames that a point draws, outermost first: its globals as a frame of their own (number
    0), where it has any, then its stack."""
    stack = point.get("stack_to_render", [])
    if not point.get("ordered_globals"):
        return stack
    return [{"func_name": GLOBALS, "frame_id": 0, "is_highlighted": False, "line": None, "globals": True,
             "ordered_varnames": point["ordered_globals"], "encoded_locals": point["globals"],
             "types": point.get("global_types", {}), **({"cut": point["globals_cut"]} if "globals_cut" in point else {})}
            ] + stack


def array_ends(point):
    """The address one past the end of each array of scalars that a point shows whole, by the
    array's name and its frame's: where a pointer that has walked the array stands, whatever lies
    next to it."""
    ends = {}
    for frame in drawn_frames(point):
        for name in frame["ordered_varnames"]:
            value = frame["encoded_locals"][name]
            cells = value[2:] if value[0] == "C_ARRAY" else []
            if len(cells) >= 2 and name not in frame.get("cut", {}) and all(cell[0] == "C_DATA" for cell in cells):
                last, step = int(cells[-1][1], 16), int(cells[1][1], 16) - int(cells[0][1], 16)
                ends[hex(last + step)] = (name, frame["func_name"])
    return ends


def is_bytes(block):
    """Whether a heap block holds bytes (a char's block, or one whose type is not known), not elements."""
    return block.get("type", "char") == "char"


def input_fields(data):
    """The input as the trace gives it: as text, its bytes that are not UTF-8 escaped; then also
    the bytes themselves where there are such."""
    try:
        data.decode("utf-8")
        return {"stdin": data.decode("utf-8")}
    except UnicodeDecodeError:
        return {"stdin": data.decode("utf-8", "backslashreplace"), "stdin_hex": data.hex()}


def input_bytes(trace):
    """The input's bytes: its text's, unless the text has bytes that are not UTF-8 escaped."""
    return bytes.fromhex(trace["stdin_hex"]) if "stdin_hex" in trace else trace["stdin"].encode()


def line_to_mark(point):
    """The line that a point marks: the one about to run, or where a signal struck; none at the end."""
    return point["line"] if not is_end(point) or point["event"] == "uncaught_exception" else None


def is_end(point):
    return "exit_status" in point


def drawn_points(trace):
    """The points that are steps: all but the note that the run was cut at the limit."""
    return [point for point in trace["trace"] if point["event"] != LIMIT]


def limit_message(trace):
    last = trace["trace"][-1] if trace["trace"] else {}
    return last.get("exception_msg") if last.get("event") == LIMIT else None


def comparable(trace):
    """The trace as two machines record it alike: without the addresses, which the start-up code and
    the C library leave where they fall on each machine, nor the leftovers, the bytes that memory
    held before the program wrote them (a freed block's too). A pointer is what it points to: a
    local by its frame and name, a heap block by its place among them, null, a string or elsewhere.
    The check of the documents' traces compares it, and their recording keeps a trace whose run
    compares equal, so that re-recording on another machine leaves the files as they are."""
    points = []
    for point in trace["trace"]:
        places = Places(point)
        same = dict(point)
        if "stack_to_render" in point:
            same["stack_to_render"] = [dict(frame, encoded_locals={name: places.value_of(value) for name, value in
                                                                   frame["encoded_locals"].items()})
                                       for frame in point["stack_to_render"]]
        if point.get("globals"):
            same["globals"] = {name: places.value_of(value) for name, value in point["globals"].items()}
        if "heap" in point:
            same["heap"] = [places.value_of(value) for value in point["heap"].values()]
        if "heap_blocks" in point:
            same["heap_blocks"] = [{key: said for key, said in block.items()
                                    if key != "text" or block["text_set"] and not block["freed"]}
                                   for block in point["heap_blocks"].values()]
        for key in ("written", "assigning"):
            if key in point:
                same[key] = [places.entry(written) for written in point[key]]
        if point.get("returned") and point["returned"].get("value"):
            same["returned"] = dict(point["returned"], value=places.value_of(point["returned"]["value"]))
        points.append(same)
    return dict(trace, trace=points)


class Places:
    """What each address of a point is, by what the point shows there: a local and each of its
    scalars by name, a heap block by its place among them."""

    def __init__(self, point):
        self.blocks = {int(address, 16): (n, block["size"])
                       for n, (address, block) in enumerate(point.get("heap_blocks", {}).items())}
        self.places = {}
        for frame in drawn_frames(point):
            for name, value in frame["encoded_locals"].items():
                self.places.setdefault(value[1], f"{frame['func_name']}#{frame['frame_id']}.{name}")
                for path, cell in leaves(value):
                    self.places.setdefault(cell[1], f"{frame['func_name']}#{frame['frame_id']}.{name}{path}")

    def target(self, address):
        if address in self.places:
            return self.places[address]
        number = int(address, 16)
        if number == 0:
            return "null"
        for start, (n, size) in self.blocks.items():
            if start <= number < start + max(size, 1):
                return f"heap block {n} + {number - start}"
        return "elsewhere"

    def value_of(self, value):
        kind = value[0]
        if kind == "C_ARRAY":
            return [kind] + [self.value_of(cell) for cell in value[2:]]
        if kind == "C_MULTIDIMENSIONAL_ARRAY":
            return [kind, value[2]] + [self.value_of(cell) for cell in value[3:]]
        if kind == "C_STRUCT":
            return [kind, value[2]] + [[name, self.value_of(field)] for name, field in value[3:]]
        extra = {key: said for key, said in (value[4] if len(value) > 4 else {}).items() if key != "leftover"}
        data = self.target(value[3]) if value[2] == "pointer" and not is_unset(value) and not is_not_shown(value) \
            else value[3]
        return [kind, value[2], data] + ([extra] if extra else [])

    def entry(self, written):
        """A write, its heap block by its place."""
        return written if written[0] != "heap" else ["heap", self.target(written[1]), written[2]]
