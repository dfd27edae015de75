"""Where each thing of a step's picture goes (docs/steps.md, "What a picture shows"): the frames,
their locals' cells, the heap blocks, the arrows from the pointers to what they point to, and the
panes of the output and the input. Geometry alone: tools/steps_svg.py writes it as SVG.

A picture is laid out as a list of shapes in the order they are drawn, each a tuple whose first
item says what it is:
    ("group", CSS, ATTRIBUTES, SHAPES)    a frame, a local, a cell, a heap block or a pane, and what
                                          it holds; ATTRIBUTES are (NAME, VALUE) pairs that name it
    ("box", X, Y, WIDTH, HEIGHT, CSS, RADIUS)
    ("text", X, Y, TEXT, CSS, ANCHOR, WHOLE)   WHOLE is the text uncut where TEXT is cut to its room
    ("label", X, Y, TYPE, NAME)           a local's type and name, ending at X
    ("dot", X, Y)                         a pointer's, where its arrow starts
    ("runs", X, Y, CSS, RUNS)             a line of (TEXT, CSS) runs, its blanks kept
    ("read-mark", X, Y)                   how far the input has been read
    ("arrow", POINTS, TARGET, DANGLING)   through the points, to the cell at the address TARGET"""
import functools

from steps_trace import array_ends, block_cells, drawn_frames, function_of, is_bytes, is_compound, is_end, is_plain, is_plain_block, is_unset, leftover, pointer_text
from steps_words import OUTPUT_LINES, as_written, output_lines, said, shown, what_happens

STACK_X, STACK_WIDTH = 12, 500
LANE_X = STACK_X + STACK_WIDTH  # the arrows run up and down between the frames and the heap
HEAP_X, HEAP_WIDTH = 548, 340
CELL = 24  # a cell's height
LANE = 12  # the room above each row of cells, through which an arrow reaches a cell from above
ROW = LANE + CELL + 13  # a row of an array's cells: the lane, the cells and their indexes
HEAP_ROW = CELL + 22  # a row of a heap block's cells, their indexes, and the lane above the next
CHAR, SMALL_CHAR = 7.83, 6.33  # a character's width in the 13px and the 10.5px monospace font


def fit(text, width, char=CHAR):
    """The text cut with an ellipsis to the width, and whether it was cut."""
    room = max(int(width / char), 2)
    return (text, False) if len(text) <= room else (text[: room - 1] + "…", True)


def text(x, y, content, css="", anchor="start", width=None, char=CHAR):
    """A text, cut with an ellipsis where it is wider than width, and then shown whole on hover."""
    content = str(content)
    if width is None:
        return ("text", x, y, content, css, anchor, None)
    cut, is_cut = fit(content, width, char)
    return ("text", x, y, cut, css, anchor, content if is_cut else None)


class Figure:
    """A step's picture as it is laid out: the step, and the cells placed so far, where an arrow may end."""

    def __init__(self, run, point):
        self.run, self.point = run, point
        self.written = {tuple(entry) for entry in point["written"]}
        self.assigning = {tuple(entry) for entry in point["assigning"]}
        self.cells = {}  # address -> (x, y, width) of a cell placed
        self.pointers = []  # (dot, target, exit): each pointer drawn as a dot, whose arrow is drawn last

    def reused(self, place, value, context, is_plain_value, draw):
        """What draw lays out for a value at its place, as the step before laid it out where that
        value was the same (equal and plain) in the same context; the cells it placed placed again."""
        kept = self.run.kept.get(place)
        if kept is not None and kept[1] == context and kept[0] == value and is_plain_value(value):
            if kept[2] is None:  # whether the value kept is plain, asked once it is needed
                kept[2] = is_plain_value(kept[0])
        else:
            kept = None
        if kept is not None and kept[2]:
            drawn, placed, dots = kept[3], kept[4], kept[5]
        else:
            (outer, self.cells), (outer_dots, self.pointers) = (self.cells, {}), (self.pointers, [])
            drawn = draw()
            (placed, self.cells), (dots, self.pointers) = (self.cells, outer), (self.pointers, outer_dots)
            self.run.kept[place] = [value, context, None, drawn, placed, dots]
        for address, where in placed.items():
            self.cells.setdefault(address, where)
        self.pointers += dots
        return drawn

    @functools.cached_property
    def stack_cells(self):
        """The address of each local and of each of its cells; worked out where a pointer asks."""
        return {address for frame in drawn_frames(self.point) for value in frame["encoded_locals"].values()
                for address in [value[1]] + ([cell[1] for _, cell in self.run.leaves(value)] if is_compound(value) else [])}

    @functools.cached_property
    def heap_cells(self):
        """The address of each cell of the heap blocks shown; worked out where a pointer asks."""
        return {cell[1] for value in self.point["heap"].values() for _, cell in self.run.leaves(value)}

    @functools.cached_property
    def freed_blocks(self):
        return [(int(start, 16), max(block["size"], 1)) for start, block in self.point["heap_blocks"].items()
                if block["freed"]]

    def freed(self, address):
        """Whether the address is in a heap block shown freed."""
        if not self.freed_blocks:
            return False
        number = int(address, 16)
        return any(start <= number < start + size for start, size in self.freed_blocks)

    def pointer_kinds(self, cells):
        """How each pointer among (path, cell) pairs is drawn, which a drawing kept depends on."""
        return tuple(pointer_kind(cell, self) for _, cell in cells if cell[2] == "pointer")

    def pointer_cell(self, x, y, width, value, written, exit_y, value_text=None):
        """A cell of an array, a struct or a heap block: a pointer to what the picture shows as a
        dot, its arrow leaving up through the lane above the cell at exit_y; one to a string as
        the string; one to elsewhere as its address."""
        kind = pointer_kind(value, self)
        if kind in ("heap", "stack"):
            cell, dot = self.cell(x, y, width, value, written)
            self.pointers.append((dot, value[3], exit_y))
            return cell
        if kind == "string":
            return self.cell(x, y, width, value, written, f"“{as_written(pointer_text(value))}”")[0]
        if kind is not None:
            return self.cell(x, y, width, value, written, f"&{function_of(value)}" if function_of(value) else value[3])[0]
        return self.cell(x, y, width, value, written, value_text=value_text)[0]

    @functools.cached_property
    def array_ends(self):
        """Where a pointer one past an array's end stands, which is no arrow to what lies there."""
        return array_ends(self.point)

    def cell(self, x, y, width, value, written, content=None, value_text=None):
        """A cell with its value (its text value_text, where that is known already), or with a dot
        where it is a pointer drawn as an arrow; and the dot. A content given is shown in place of
        either."""
        unset = is_unset(value)
        self.cells.setdefault(value[1], (x, y, width))  # a reference's cell is its referent's
        box = ("box", x, y, width, CELL, "cell" + (" uninitialised" if unset else "") + (" written" if written else ""), 3)
        if content is None and value[2] == "pointer" and not unset and value[3] != "0x0":
            dot = (x + width / 2, y + CELL / 2)
            return ("group", "cell-box", (("data-address", value[1]),), (box, ("dot",) + dot)), dot
        if content is None:
            content = shown(value) if value_text is None else value_text
        shape = text(x + width / 2, y + 17, content,
                     "value" + (" leftover" if unset else ""), "middle")
        return ("group", "cell-box", (("data-address", value[1]),), (box, shape)), None


def cell_width(texts, least):
    return max([least] + [len(text) * CHAR + 10 for text in texts])


# How many characters the widest value of each type takes, as a cell shows it: so that a cell is as
# wide at every step, whatever it holds (a leftover, which differs from machine to machine, too).
WIDEST = {"char": len("'\\xff'"), "bool": len("false"), "short": len("-32768"), "unsigned short": len("65535"),
          "int": len("-2147483648"), "unsigned int": len("4294967295"), "long": len("-9223372036854775808"),
          "unsigned long": len("18446744073709551615"), "long long": len("-9223372036854775808"),
          "unsigned long long": len("18446744073709551615"), "float": len("-3.4028234e+38"),
          "double": len("-1.797693134862e+308"), "pointer": len("0x7fffffffffff")}
BYTE = len("\\xff")  # a byte of a heap block, unquoted


def widest(cells):
    """The characters of the widest value of the cells' types; of a type not known here, the
    widest of its values shown."""
    return max([WIDEST.get(cell[2]) or len(shown(cell)) for cell in cells] + [0])


def cell_label(value, path):
    """What stands under a cell of a compound value: its index, or its field's name."""
    if value[0] == "C_ARRAY" and path.count("[") == 1 and path.startswith("["):
        return path[1:-1]
    return path.lstrip(".")


def compound_places(value, cells, labels, room):
    """Where each of a compound value's cells stands in the room given: (x from the first, its row,
    its width). An array's cells are as wide as their type's widest value, so many to a row, a row
    of the last dimension where it fits; a struct's fields (an array of structs' too) each as
    wide as its own type's, one after another, a field that does not fit on the row beginning the
    next."""
    label_widths = [cell_width([" " * (len(label) * 4 // 5)], 28) for label in labels]
    if value[0] == "C_STRUCT" or len({cell[2] for _, cell in cells}) > 1:  # a struct, or structs
        places, x, line = [], 0, 0
        for (_, cell), least in zip(cells, label_widths):
            width = max(cell_width(["x" * widest([cell])], 28), least)
            if x and x + width > room:
                x, line = 0, line + 1
            places.append((x, line, width))
            x += width
        return places
    width = max([cell_width(["x" * widest([cell for _, cell in cells])], 28)] + label_widths)
    fits = max(1, min(len(cells), int(room // width)))
    if value[0] == "C_MULTIDIMENSIONAL_ARRAY" and value[2][-1] <= fits:
        fits = value[2][-1]
    return [((n % fits) * width, n // fits, width) for n in range(len(cells))]


def pointer_kind(value, figure):
    """How a pointer is drawn: an arrow to a heap block or to a local, its string, or its address."""
    if value[0] != "C_DATA" or value[2] != "pointer" or is_unset(value) or value[3] == "0x0":
        return None
    if value[3] in figure.heap_cells:
        return "heap"
    if pointer_text(value) is not None:
        return "string"
    if value[3] in figure.stack_cells and value[3] not in figure.array_ends:
        return "stack"
    return "elsewhere"


def label(value, declared=None):
    """The type that a local's cell is labelled with: as declared, or as the trace gives it."""
    if declared:
        return declared
    if value[0] == "C_ARRAY":
        return f"{value[2][2] if len(value) > 2 else 'int'}[{len(value) - 2}]"
    return value[2]


class Row:
    """A local's row in its frame: its cells, how wide each and how many to a line, its height and
    the notes beside a scalar."""

    def __init__(self, figure, frame, name, room):
        self.name, self.value = name, frame["encoded_locals"][name]
        value, point = self.value, figure.point
        if is_compound(value):
            self.cells = figure.run.leaves(value)
            self.texts = [shown(cell) for _, cell in self.cells]
            self.labels = [cell_label(value, path) for path, _ in self.cells]
            self.places = compound_places(value, self.cells, self.labels, room)
            rows = self.places[-1][1] + 1 if self.places else 1
            noted = any(is_unset(cell) for _, cell in self.cells) or name in frame.get("cut", {}) or not self.cells
            self.height = rows * ROW + (14 if noted else 0)
            return
        self.kind = pointer_kind(value, figure)
        self.notes = ["uninitialised"] if is_unset(value) else []
        if (frame["frame_id"], name, None) in figure.assigning:
            self.notes.append(f"line {point['line']} sets it")
        if self.kind == "heap" and figure.freed(value[3]):
            self.notes.insert(0, "points to freed memory")
        # A pointer's cell is as wide as an address, whether it shows one, a dot or a string's.
        if self.kind in ("heap", "stack", "string"):
            self.content, self.width = None, cell_width(["x" * WIDEST["pointer"]], 48)
        else:  # a value, or the address of what the picture does not show, such as argv's strings
            self.content = (f"&{function_of(value)}" if function_of(value) is not None else value[3]) if self.kind else None
            self.width = cell_width(["x" * widest([value]), shown(value) if self.content is None else self.content], 48)
        # Notes beside an arrow or a string go below the cell, so that nothing crosses them; and so
        # do those too long for the room beside it, so that they stand whole.
        self.below = bool(self.notes) and (self.kind in ("heap", "stack", "string") or
                                           len(", ".join(self.notes)) * SMALL_CHAR > room - self.width - 8)
        self.height = LANE + CELL + (14 if self.below else 0)


def frame(figure, frame, y):
    """A frame's box at y, the function running thicker, and its height: a frame waiting below the
    one running as the step before drew it, where it is the same there."""
    context = None if frame["is_highlighted"] else frame_context(figure, frame, y)
    if context is None:  # the running frame, which nearly every step changes, is drawn afresh
        return frame_drawn(figure, frame, y)
    place = ("frame", frame["frame_id"])
    return figure.reused(place, frame, context, frame_is_plain,
                         lambda: frame_moved(figure, place, frame, context) or frame_drawn(figure, frame, y))


def frame_moved(figure, place, frame, context):
    """The frame as the step before drew it, moved down or up to its place now, where that is all
    that differs, as the frames below the one running move where a call begins or returns."""
    kept = figure.run.kept.get(place)
    if kept is None or kept[1][1:] != context[1:] or kept[0] != frame or not frame_is_plain(frame):
        return None
    if kept[2] is None:
        kept[2] = frame_is_plain(kept[0])
    if not kept[2]:
        return None
    (group, height), dy = kept[3], context[0] - kept[1][0]
    for address, (x, y, width) in kept[4].items():
        figure.cells.setdefault(address, (x, y + dy, width))
    figure.pointers += [((dot[0], dot[1] + dy), target, exit_y if exit_y is None else exit_y + dy)
                        for dot, target, exit_y in kept[5]]
    return moved(group, dy), height


MOVED = {"box": 2, "text": 2, "label": 2, "dot": 2}  # where each shape of a frame has its y


def moved(shape, dy):
    """A shape moved down by dy: its y, and each of a group's; each a sum of whole and half pixels,
    so that it is the very number that laying it out there gives."""
    if shape[0] == "group":
        return shape[:3] + (type(shape[3])(moved(inner, dy) for inner in shape[3]),)
    at = MOVED[shape[0]]
    return shape[:at] + (shape[at] + dy,) + shape[at + 1:]


def frame_is_plain(frame):
    return all(is_plain(value) for value in frame["encoded_locals"].values())


def frame_context(figure, frame, y):
    """All that a frame's drawing reads beyond the frame itself: its place, what the step wrote and
    sets in it, what each pointer among its scalars points to, what the running function was
    returned; None where that is not plain."""
    point, frame_id = figure.point, frame["frame_id"]
    returned = point.get("returned") if frame["is_highlighted"] else None
    if returned and returned["value"] and not is_plain(returned["value"]):
        return None
    assigning = [entry for entry in point["assigning"] if entry[0] == frame_id]
    kinds = []
    for name in frame["ordered_varnames"]:
        value = frame["encoded_locals"][name]
        if value[0] == "C_DATA" and value[2] == "pointer":
            kind = pointer_kind(value, figure)
            kinds.append((kind, kind == "heap" and figure.freed(value[3])))
        elif is_compound(value):
            kinds.append(figure.pointer_kinds(figure.run.leaves(value)))
    return (y, returned, [entry for entry in point["written"] if entry[0] == frame_id], assigning,
            point["line"] if assigning else None, kinds)


def frame_drawn(figure, frame, y):
    point = figure.point
    running = frame["is_highlighted"]
    names = frame["ordered_varnames"]
    types = frame.get("types", {})
    labels = {name: label(frame["encoded_locals"][name], types.get(name)) for name in names}
    label_width = min(max([70] + [(len(labels[n]) + 1) * SMALL_CHAR + len(n) * CHAR + 18 for n in names]),
                      STACK_WIDTH * 0.45)
    x, right = STACK_X, STACK_X + STACK_WIDTH - 8
    cell_x = x + label_width
    returned = point.get("returned") if running else None
    rows = [row_of(figure, frame, name, right - cell_x) for name in names]
    height = 28 + (22 if returned else 0) + sum(row.height for row in rows) + 8
    state = " running" if running else ""
    shapes = [("box", x, y, STACK_WIDTH, height, "frame" + state, 6),
              ("box", x + 1, y + 1, STACK_WIDTH - 2, 24, "header" + state, 5),
              text(x + 10, y + 18, frame["func_name"], "title"),
              text(x + STACK_WIDTH - 10, y + 18, "all the run" if frame.get("globals") else
                   ("running, " if running else "waiting, ") + f"line {frame['line']}", "small", "end")]
    row_y = y + 28
    if returned:
        value = said(returned["value"]) if returned["value"] else "nothing"
        shapes.append(text(x + 12, row_y + 15, f"{returned['function']} returned {value}", "returned", width=right - x - 12))
        row_y += 22
    for row in rows:
        kind_label, _ = fit(labels[row.name], label_width - len(row.name) * CHAR - 18 - SMALL_CHAR + 1, SMALL_CHAR)
        local = [("label", cell_x - 8, row_y + LANE + 16, kind_label, row.name)]
        if is_compound(row.value):
            local += compound_kept(figure, frame, row, cell_x, row_y, right)
        else:
            local += scalar_local(figure, frame, row, cell_x, row_y + LANE, right)
        shapes.append(("group", "local", (("data-name", row.name),), local))
        row_y += row.height
    return ("group", "frame-box", (("data-function", frame["func_name"]),), shapes), height


def row_of(figure, frame, name, room):
    """A local's row; an array's or a struct's as the step before had it, where it is the same."""
    value = frame["encoded_locals"][name]
    if not is_compound(value):
        return Row(figure, frame, name, room)
    context = (room, name, name in frame.get("cut", {}))
    return figure.reused(("row", frame["frame_id"], name), value, context, is_plain,
                         lambda: Row(figure, frame, name, room))


def compound_kept(figure, frame, row, cell_x, row_y, right):
    """An array's or a struct's cells, as the step before laid them out where its row is the very
    same, in the same place, and the step wrote the same of it."""
    frame_id = frame["frame_id"]
    written = [entry for entry in figure.point["written"] if entry[0] == frame_id and entry[1] == row.name]
    cut = frame.get("cut", {})
    context = (frame_id, cell_x, row_y, right, written, row.name in cut, cut.get(row.name), figure.pointer_kinds(row.cells))
    return figure.reused(("local", frame_id, row.name), row, context, is_row,
                         lambda: compound_local(figure, frame, row, cell_x, row_y, right))


def is_row(row):
    return True  # a row is the same as the one kept where it is that very one


def compound_local(figure, frame, row, cell_x, row_y, right):
    """An array's or a struct's cells, in as many rows as they take, each with its index or field
    under it, and a note on those not set or not shown."""
    shapes = []
    whole = (frame["frame_id"], row.name, None) in figure.written
    for n, (_, cell) in enumerate(row.cells):
        dx, line, width = row.places[n]
        x, y = cell_x + dx, row_y + LANE + line * ROW
        shapes.append(figure.pointer_cell(x, y, width, cell, whole or (frame["frame_id"], row.name, n) in figure.written,
                                          y - LANE / 2, value_text=row.texts[n]))
        shapes.append(text(x + width / 2, y + CELL + 11, row.labels[n], "small", "middle"))
    if row.value[0] == "C_STRUCT" and row.cells:  # a struct's fields, boxed together
        rows = row.places[-1][1] + 1
        shapes.insert(0, ("box", cell_x - 3, row_y + LANE - 3, max(dx + width for dx, _, width in row.places) + 6,
                          (rows - 1) * ROW + CELL + 18, "struct", 4))
    unset = sum(1 for _, cell in row.cells if is_unset(cell))
    notes = [f"{unset} of {len(row.cells)} uninitialised: leftovers, greyed"] if unset else []
    if row.name in frame.get("cut", {}):
        notes.append(f"the first {len(row.cells)} of {frame['cut'][row.name]} shown")
    if not row.cells:
        notes.append("empty")
    if notes:
        shapes.append(text(cell_x, row_y + row.height - 4, "; ".join(notes), "mark", width=right - cell_x, char=SMALL_CHAR))
    return shapes


def scalar_local(figure, frame, row, x, y, right):
    """A scalar's cell at x, y: its value, or a pointer's dot (its arrow to be drawn) or its
    string; and the notes beside it, or below it where an arrow or a string takes the room beside."""
    value, kind, width = row.value, row.kind, row.width
    written = (frame["frame_id"], row.name, None) in figure.written
    note_x, note_y = (x, y + CELL + 12) if row.below else (x + width + 8, y + 16)
    if kind in ("heap", "stack"):
        cell, dot = figure.cell(x, y, width, value, written)
        figure.pointers.append((dot, value[3], None))
        shapes = [cell]
    elif kind == "string":
        shapes = [figure.cell(x, y, width, value, written)[0],
                  text(x + width + 8, y + 16, f"“{as_written(pointer_text(value))}”", "string", width=right - x - width - 8)]
    else:
        shapes = [figure.cell(x, y, width, value, written, row.content)[0]]
    if row.notes:
        shapes.append(text(note_x, note_y, ", ".join(row.notes), "mark", width=right - note_x, char=SMALL_CHAR))
    return shapes


def block_text(block, cell):
    """A byte of a block of bytes as it stands in its cell, unquoted; an element of another as shown."""
    if not is_bytes(block):
        return shown(cell)
    byte = leftover(cell) or ("" if is_unset(cell) else cell[3])
    return "' '" if byte == " " else byte  # a blank, seen


def block_layout(block, cells, labels):
    """The texts of a heap block's cells that are drawn, how wide each (over the labels under them),
    and how many to a row: a block of bytes up to the first NUL, its string; one of another type
    whole."""
    if is_bytes(block):
        text_length = len(block["text"].encode())
        count = min(len(cells), max(text_length, 1) if block["freed"] else text_length + 1)
    else:
        count = len(cells)
    texts = [block_text(block, cell) for cell in cells[:count]]
    kinds = ["x" * BYTE] if is_bytes(block) else ["x" * widest(cells)]
    width = cell_width(kinds + [" " * (len(label) * 4 // 5) for label in labels], 24)
    return texts, width, max(1, int((HEAP_WIDTH - 20) // width))


def heap_block(figure, address, block, y):
    """A heap block at y, dashed once freed: its size, where it was allocated, its cells; and its
    height: as the step before drew it, where it is the same there."""
    value = figure.point["heap"][address]
    context = (y, block, str(block["freed"]), [entry for entry in figure.point["written"]
                                               if entry[0] == "heap" and entry[1] == address],
               figure.pointer_kinds(figure.run.leaves(value)))
    if not is_plain_block(block):
        return heap_block_drawn(figure, address, block, y)
    return figure.reused(("heap", address), value, context, is_plain, lambda: heap_block_drawn(figure, address, block, y))


def heap_block_drawn(figure, address, block, y):
    labelled = block_cells(figure.point["heap"][address])
    cells = [cell for _, cell in labelled]
    texts, width, per_row = block_layout(block, cells, [label for label, _ in labelled])
    count = len(texts)
    rows = (count + per_row - 1) // per_row
    unit = "bytes" if is_bytes(block) else block["type"]
    value = figure.point["heap"][address]
    elements = len(value) - 2 if value[0] == "C_ARRAY" else 1
    hidden = count < block["size"] if is_bytes(block) else elements < block.get("elements", elements)
    height = 30 + rows * HEAP_ROW + 20 + (15 if hidden else 0)
    shapes = [("box", HEAP_X, y, HEAP_WIDTH, height, "heap" + (" freed" if block["freed"] else ""), 6),
              text(HEAP_X + 10, y + 18, f"heap block, {block['size']} bytes", "title"),
              text(HEAP_X + HEAP_WIDTH - 10, y + 18, f"from {block.get('by', 'malloc')} on line {block['allocated_at']}",
                   "small", "end")]
    for n, content in enumerate(texts):
        x = HEAP_X + 10 + (n % per_row) * width
        cell_y = y + 30 + (n // per_row) * HEAP_ROW
        written = ("heap", address, n) in figure.written
        shapes.append(figure.pointer_cell(x, cell_y, width, cells[n], written, cell_y - 4) if cells[n][2] == "pointer"
                      else figure.cell(x, cell_y, width, cells[n], written, content)[0])
        shapes.append(text(x + width / 2, cell_y + CELL + 11, labelled[n][0], "small", "middle"))
    note_y = y + 30 + rows * HEAP_ROW + 12
    if block["freed"]:
        shapes += [text(HEAP_X + 10, note_y, "freed", "freed-mark"),
                   text(HEAP_X + 60, note_y, "its bytes are the allocator's now", "mark")]
    elif not is_bytes(block):
        unset = sum(1 for cell in cells if is_unset(cell))
        shapes.append(text(HEAP_X + 10, note_y, (f"{elements} {unit}" if value[0] == "C_ARRAY" else f"a {unit}")
                           + (f", {unset} of {len(cells)} uninitialised" if unset else ""), "mark"))
    elif not block["text_set"]:
        shapes.append(text(HEAP_X + 10, note_y, "uninitialised: leftovers, greyed", "mark"))
    else:
        shapes.append(text(HEAP_X + 10, note_y, f"“{as_written(block['text'])}” and its NUL", "string", width=HEAP_WIDTH - 20))
    if hidden:
        shapes.append(text(HEAP_X + 10, note_y + 15, f"{unit} {count} to {block['size'] - 1} not shown" if is_bytes(block)
                           else f"the first {elements} {unit} shown", "small"))
    return ("group", "heap-block", (("data-address", address), ("data-freed", str(block["freed"]).lower())), shapes), height


def wrapped(runs, columns):
    """Lines of runs cut into lines of at most columns characters."""
    lines, line, length = [], [], 0
    for content, css in runs:
        while length + len(content) > columns:
            room = columns - length
            line.append((content[:room], css))
            lines.append(tuple(line))
            line, length, content = [], 0, content[room:]
        if content:
            line.append((content, css))
            length += len(content)
    return lines + [tuple(line)]


def lost_notes(point):
    """Where a signal ended the program, what its standard output's buffer took with it."""
    if "stdout_buffered" not in point:
        return []
    lost = point.get("stdout_lost")
    notes = [f"lost with the program: “{lost}”, its line not ended"] if lost else []
    return notes + [f"into a file or a pipe, all {len(point['stdout_buffered'])} characters of its buffer are lost"]


def output_pane(point, y, width):
    """The output so far, as the terminal shows it, its last lines; and its height."""
    columns = int((width - 20) / CHAR)
    lines = []
    for line in output_lines(point)[0]:
        lines += wrapped([(content, "error-output" if is_error else "") for content, is_error in line], columns)
    lines = lines[-OUTPUT_LINES:]
    lost = lost_notes(point)
    height = 30 + 17 * max(len(lines), 1) + 17 * len(lost)
    shapes = [("box", STACK_X, y, width, height, "pane", 4), text(STACK_X + 10, y + 18, "output so far", "title")]
    shapes += [text(STACK_X + 10, y + 38 + 17 * (max(len(lines), 1) + n), note, "mark", width=width - 20)
               for n, note in enumerate(lost)]
    if point["stderr"]:
        shapes.append(text(STACK_X + width - 10, y + 18, "standard error in red", "small", "end"))
    if not lines:
        shapes.append(text(STACK_X + 10, y + 38, "nothing yet", "small"))
    shapes += [("runs", STACK_X + 10, y + 38 + 17 * n, "line", line) for n, line in enumerate(lines)]
    return ("group", "output", (), tuple(shapes)), height


def input_pane(run, point, y, width):
    """The input in lines of the pane's width, with a mark at how far it has been read: the line
    with the mark, and one each side; and its height."""
    columns = int((width - 20) / CHAR)
    data = run.stdin
    shown_input = data.replace("\n", "⏎")
    read = len(run.input[: point["stdin_read"]].decode("utf-8", "backslashreplace"))
    pieces = [shown_input[n : n + columns] for n in range(0, max(len(shown_input), 1), columns)]
    at = min(read // columns, len(pieces) - 1) if read < len(shown_input) or read % columns else max(read // columns - 1, 0)
    first = max(0, min(at - 1, len(pieces) - 3))
    chosen = range(first, min(first + 3, len(pieces))) if data else range(0)
    height = 30 + (22 * len(chosen) + 8 if data else 0)
    shapes = [("box", STACK_X, y, width, height, "pane", 4), text(STACK_X + 10, y + 18, "input", "title")]
    if not data:
        shapes.append(text(STACK_X + 70, y + 18, "none: the program is given no input", "small"))
    else:
        shapes.append(text(STACK_X + width - 10, y + 18, f"{point['stdin_read']} of {run.input_length} bytes read", "small",
                           "end"))
    x = STACK_X + 10
    for row, n in enumerate(chosen):
        start, piece = n * columns, pieces[n]
        split = min(max(read - start, 0), len(piece))
        line_y = y + 38 + 22 * row
        shapes.append(("runs", x, line_y, None, ((piece[:split], "read"), (piece[split:], "unread"))))
        if n == at:
            shapes.append(("read-mark", x + (read - start) * CHAR, line_y))
    return ("group", "input", (("data-read", point["stdin_read"]),), tuple(shapes)), height


def arrow(figure, number, start, target, exit_y):
    """An arrow from a pointer's dot to the cell it points to: out of its cell, right from a scalar
    or up into the lane above an array's, a struct's or a heap block's row; to a lane of its own
    between the frames and the heap, along it, and in to the cell: a heap block's first of a row
    from its left, any other from the lane above its row; so that it crosses no other cell, text or
    box. Dashed where it points into freed memory."""
    if target not in figure.cells:
        return None
    x, y, width = figure.cells[target]
    lane = LANE_X + 8 + 6 * (number % 4)
    points = [start] if exit_y is None else [start, (start[0], exit_y)]
    points.append((lane, points[-1][1]))
    if x > lane and abs(x - (HEAP_X + 10)) < 0.5:
        points += [(lane, y + CELL / 2), (x, y + CELL / 2)]
    elif x > lane:
        points += [(lane, y - 4), (x + width / 2, y - 4), (x + width / 2, y)]
    else:
        points += [(lane, y - LANE / 2), (x + width / 2, y - LANE / 2), (x + width / 2, y)]
    return ("arrow", points, target, figure.freed(target))


def figure_width(trace):
    """As wide as the heap's column where the run has a heap block, else the frames' and the lanes'."""
    if any(point.get("heap_blocks") for point in trace["trace"]):
        return HEAP_X + HEAP_WIDTH + STACK_X
    return LANE_X + 36


def ending(point, width, y):
    """How the program ended, in as many lines as it takes; and the height they take."""
    lines = [""]
    for word in what_happens(point).split(" "):
        if lines[-1] and len(lines[-1]) + 1 + len(word) > (width - 2 * STACK_X - 20) // CHAR:
            lines.append("")
        lines[-1] += (" " if lines[-1] else "") + word
    return ([text(STACK_X + 10, y + 20 + 18 * n, line, "title", width=width - 2 * STACK_X - 10)
             for n, line in enumerate(lines)], 22 + 18 * len(lines))


def picture(run, index, panes_first=False):
    """A step's picture: its shapes, in the order drawn, and its height. The frames stand on the
    left, the function running on top; the heap blocks on the right; the panes of the output and
    the input below both, or, panes_first, above them (a page's, so that they stay in view however
    tall the frames grow)."""
    point = run.points[index]
    figure = Figure(run, point)
    shapes, top = [], 12
    if is_end(point):
        shapes, height = ending(point, run.width, top)
        top += height
    width = run.width - 2 * STACK_X
    if panes_first:
        panes, height = panes_at(run, point, top, width)
        shapes += panes
        top += height + 10
    y = top
    stack = point["stack_to_render"]
    for shown_frame in [*drawn_frames(point)[:len(drawn_frames(point)) - len(stack)], *reversed(stack)]:
        if stack and shown_frame is stack[0] and point.get("frames_not_shown"):
            shapes.append(text(STACK_X + 10, y + 12, f"… {point['frames_not_shown']} more frames, not shown", "mark"))
            y += 22
        box, height = frame(figure, shown_frame, y)
        shapes.append(box)
        y += height + 10
    heap_y = top
    for address, block in point["heap_blocks"].items():
        box, height = heap_block(figure, address, block, heap_y)
        shapes.append(box)
        heap_y += height + 10
    if point.get("blocks_not_shown"):
        shapes.append(text(HEAP_X + 10, heap_y + 12, f"… {point['blocks_not_shown']} more heap blocks, not shown", "mark"))
        heap_y += 22
    shapes += filter(None, (arrow(figure, n, *pointer) for n, pointer in enumerate(figure.pointers)))
    y = max(y, heap_y) + 4
    if panes_first:
        return shapes, y + 8
    panes, height = panes_at(run, point, y, width)
    return shapes + panes, y + height + 12


def panes_at(run, point, y, width):
    """The output's pane and the input's below it, at y; and their height."""
    output, height = output_pane(point, y, width)
    given, input_height = input_pane(run, point, y + height + 10, width)
    return [output, given], height + 10 + input_height
