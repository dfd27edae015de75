"""Draws the steps of a trace (tools/steps_record.py writes it; docs/steps.md describes it): each
step as an SVG picture with its words for a screen reader, and a whole run as one page that needs
nothing from elsewhere."""
import html

from steps_trace import (drawn_points, function_of, input_bytes, is_compound, is_end, is_not_shown, is_unset,  # noqa: F401
                         leaves, leftover, limit_message, line_to_mark, pointer_text)

STACK_X, STACK_WIDTH = 12, 500
LANE_X = STACK_X + STACK_WIDTH  # the arrows run up and down between the frames and the heap
HEAP_X, HEAP_WIDTH = 548, 340
CELL = 24  # a cell's height
LANE = 12  # the room above each row of cells, through which an arrow reaches a cell from above
CHAR, SMALL_CHAR = 7.83, 6.33  # a character's width in the 13px and the 10.5px monospace font
OUTPUT_LINES = 10  # the last lines of the output that a picture shows

STYLE = """
text { font-family: "DejaVu Sans Mono", Menlo, Consolas, monospace; font-size: 13px; fill: #1a1a1a; }
.small { font-size: 10.5px; fill: #555; }
.title { font-weight: bold; }
.frame { fill: #f4f8ff; stroke: #4a6fa5; stroke-width: 1.5; }
.frame.running { fill: #eaf2ff; stroke: #1d4e9e; stroke-width: 2.5; }
.header { fill: #d6e4fa; }
.header.running { fill: #b9d1f7; }
.cell { fill: #ffffff; stroke: #333; stroke-width: 1; }
.cell.uninitialised { fill: #ececec; stroke: #8a8a8a; stroke-dasharray: 3 2; }
.cell.written { fill: #ffe45c; stroke: #b58900; stroke-width: 2.5; }
.leftover { fill: #6e6e6e; font-style: italic; }
.mark { fill: #b3261e; font-size: 10.5px; }
.string { fill: #1b6e20; }
.heap { fill: #fffaf0; stroke: #a5742a; stroke-width: 1.5; }
.heap.freed { fill: #f6eeee; stroke: #b3261e; stroke-dasharray: 6 3; }
.freed-mark { fill: #b3261e; font-weight: bold; }
.arrow { fill: none; stroke: #1d4e9e; stroke-width: 1.8; }
.arrow.dangling { stroke: #b3261e; stroke-dasharray: 5 3; }
.pane { fill: #fbfbfb; stroke: #999; }
.error-output { fill: #b3261e; }
.unread { fill: #8a8a8a; }
.read { font-weight: bold; }
.read-mark { stroke: #b3261e; stroke-width: 2; }
.returned { fill: #5a3d99; font-style: italic; }
"""


def number(value):
    """A coordinate as short as it is exact to a tenth: 12, 12.5."""
    return f"{value:.1f}".rstrip("0").rstrip(".")


def esc(text):
    return html.escape(str(text), quote=True)


def shown(value):
    """The text of a scalar's value in its cell, its leftover for one that is not set yet."""
    data = leftover(value) if is_unset(value) else value[3]
    if data is None:
        return ""
    if is_not_shown(value) or data == "not shown":
        return "not shown"
    if value[2] == "pointer":
        return "nullptr" if data == "0x0" else data
    if value[2] == "char":
        return f"'{data}'"
    if value[2] == "std::string":
        return f'"{data}"'
    if value[2] == "bool":
        return "true" if data else "false"
    return str(data)


def said(value):
    """A value as a sentence says it: a string as the string, a pointer to one too."""
    text = pointer_text(value)
    if value[2] == "pointer" and text is not None and not is_unset(value):
        return f"“{text}”"
    return shown(value)


def fit(text, width, char=CHAR):
    """The text cut with an ellipsis to the width, and whether it was cut."""
    room = max(int(width / char), 2)
    return (text, False) if len(text) <= room else (text[: room - 1] + "…", True)


# The words of a step, for its picture's title and description and for the page.
def spans(cells):
    """Cells said in runs of equal ones: a[0] to a[2] are 0; a[3] is uninitialised."""
    runs = []
    for n, cell in enumerate(cells):
        words = "uninitialised" if is_unset(cell) else said(cell)
        if runs and runs[-1][2] == words:
            runs[-1][1] = n
        else:
            runs.append([n, n, words])
    return runs


def kind_said(value, declared):
    if value[0] == "C_STRUCT":
        return ("an " if value[2][:1] in "aeiouAEIOU" else "a ") + value[2]
    if value[0] == "C_MULTIDIMENSIONAL_ARRAY":
        element = value[3][2] if len(value) > 3 else "int"
        return "a " + " by ".join(str(d) for d in value[2]) + f" array of {element}"
    if declared and not declared.endswith("]"):
        return f"a {declared} of {len(value) - 2}"
    return f"an array of {len(value) - 2} {value[2][2] if len(value) > 2 else 'int'}"


class Names:
    """What each address of the step is: a local of a frame, an array's cell, or a heap block."""

    def __init__(self, point):
        self.point, self.names = point, {}
        for frame in point["stack_to_render"]:
            for name in frame["ordered_varnames"]:
                value = frame["encoded_locals"][name]
                for path, leaf in (list(leaves(value))[1:] if is_compound(value) else []):
                    self.names.setdefault(leaf[1], f"{name}{path} in {frame['func_name']}")
                # A compound value's first scalar has its address: the address names the whole. A
                # reference has its referent's, which keeps the name declared first.
                if is_compound(value) or value[1] not in self.names:
                    self.names[value[1]] = f"{name} in {frame['func_name']}"

    def target(self, value):
        """What a pointer that is set points to, in words."""
        target = value[3]
        block = self.point["heap_blocks"].get(target)
        if target == "0x0":
            return None
        if block is not None and block["freed"]:
            return f"freed memory, the heap block of {block['size']} bytes that line {block['allocated_at']} allocated"
        if block is not None:
            return f"the heap block of {block['size']} bytes from line {block['allocated_at']}"
        if pointer_text(value) is not None:
            return f"the string {said(value)}"
        if function_of(value) is not None:
            return f"the function {function_of(value)}"
        if target in self.names:
            return self.names[target]
        return f"{target}, memory that the picture does not show"

    def pointer(self, name, value):
        if is_unset(value):
            return f"{name} is uninitialised; its memory holds {shown(value)}, a leftover"
        target = self.target(value)
        return f"{name} points to {target}" if target else f"{name} is a null pointer"

    def local(self, name, value, declared=None):
        if is_compound(value):
            paths, cells = zip(*leaves(value)) if len(value) > (3 if value[0] != "C_ARRAY" else 2) else ((), ())
            runs = spans(cells)
            if len(runs) == 1 and len(cells) > 1:
                return f"{name} is {kind_said(value, declared)}, all {runs[0][2]}"
            parts = [(f"{name}{paths[a]} is" if a == b else f"{name}{paths[a]} and {name}{paths[b]} are" if b == a + 1
                      else f"{name}{paths[a]} to {name}{paths[b]} are") + " " + words for a, b, words in runs]
            return f"{name} is {kind_said(value, declared)}: " + (", ".join(parts) if parts else "empty")
        if value[2] == "pointer":
            return self.pointer(name, value)
        if is_unset(value):
            return f"{name} is uninitialised; its memory holds {shown(value)}, a leftover"
        return f"{name} is {said(value)}"


def output_runs(point):
    """The output as the terminal shows it, standard output and standard error in the order that the
    program wrote them: (text, is standard error)."""
    start = {"stdout": point.get("stdout_from", 0), "stderr": point.get("stderr_from", 0)}
    runs, done = [], dict(start)
    for stream, end in point["interleaving"]:
        if end > done[stream]:
            runs.append((point[stream][done[stream] - start[stream]:end - start[stream]], stream == "stderr"))
            done[stream] = end
    return runs


def output_lines(point):
    """The output's lines, each a list of runs; the last one is not ended where it is not empty."""
    lines = [[]]
    for text, is_error in output_runs(point):
        pieces = text.split("\n")
        for n, piece in enumerate(pieces):
            if n:
                lines.append([])
            if n < len(pieces) - 1:  # a Windows program's line end, \r\n, as a console shows it
                piece = piece.removesuffix("\r")
            if piece:
                lines[-1].append((piece, is_error))
    if not lines[-1]:
        lines.pop()
        return lines, True
    return lines, False


def output_said(point):
    lines, ended = output_lines(point)
    if not lines:
        return "No output yet."
    sentences = []
    first = max(len(lines) - OUTPUT_LINES, 0)  # the lines that the picture shows
    for n, line in enumerate(lines[first:], first + 1):
        said_line = ""
        for k, (text, is_error) in enumerate(line):
            stream = "standard error" if is_error else "standard output"
            said_line += (f"on {stream}: " if k == 0 and is_error else f", then on {stream}: " if k else "") + text.strip()
        sentences.append(f"Line {n}: {said_line}")
    return ("Output so far" + (f", its last {OUTPUT_LINES} lines. " if first else ". ") + ". ".join(sentences)
            + ("." if ended else ", not ended yet."))


def what_happens(trace, index):
    """The step in one sentence, as the page's header says it."""
    points = drawn_points(trace)
    point = points[index]
    if point["event"] == "uncaught_exception":
        return point["exception_msg"][:1].upper() + point["exception_msg"][1:] + "."
    if is_end(point):
        if point.get("signal"):
            return f"The program was ended by {point['signal']}, exit status {point['exit_status']}."
        return f"The program has ended, with exit status {point['exit_status']}."
    if point["event"] == "call":
        callers = point["stack_to_render"]
        if len(callers) > 1:
            return f"{callers[-2]['func_name']} has called {point['func_name']}; line {point['line']} is about to run."
        return f"{point['func_name']} has started; line {point['line']} is about to run."
    if point["event"] == "return" and point.get("returned"):
        returned = point["returned"]
        value = said(returned["value"]) if returned["value"] else "nothing"
        return (f"{returned['function']} has returned {value} to {point['func_name']}, "
                f"which goes on in line {point['line']}.")
    return f"Line {point['line']} of {point['func_name']} is about to run."


def written_said(point, names):
    """What the last step wrote, by name: i was set to 3."""
    found = []
    frames = {frame["frame_id"]: frame for frame in point["stack_to_render"]}
    heap = {}
    for entry in point["written"]:
        if entry[0] == "heap":
            heap.setdefault(entry[1], []).append(entry[2])
            continue
        frame = frames.get(entry[0])
        if frame is None or entry[1] not in frame["encoded_locals"]:
            continue
        value = frame["encoded_locals"][entry[1]]
        if entry[2] is None and value[0] == "C_DATA" and value[2] == "pointer":
            target = names.target(value)
            found.append(f"{entry[1]} was set to point to {target}" if target else f"{entry[1]} was set to nullptr")
        elif entry[2] is None and is_compound(value):
            found.append(f"{entry[1]} was changed")
        elif entry[2] is None:
            found.append(f"{entry[1]} was set to {said(value)}")
        elif is_compound(value):
            cells = list(leaves(value))
            if entry[2] < len(cells):
                found.append(f"{entry[1]}{cells[entry[2]][0]} was set to {said(cells[entry[2]][1])}")
    for address, cells in heap.items():
        block = point["heap_blocks"].get(address)
        if block is not None and is_bytes(block):
            found.append(f"bytes {min(cells)} to {max(cells)} of the heap block were written"
                         if len(cells) > 1 else f"byte {cells[0]} of the heap block was written")
        elif block is not None:
            values = point["heap"][address][2:]
            found += [f"element {n} of the heap block was set to {said(values[n])}" for n in cells if n < len(values)]
    return ("The last step: " + ", and ".join(found) + ".") if found else ""


def describe(trace, index):
    """The step in words: its picture's title, a sentence, and its description, a few more."""
    points = drawn_points(trace)
    point = points[index]
    title = f"{trace['program']}, step {index + 1} of {len(points)}. " + what_happens(trace, index)
    if line_to_mark(point) is not None:
        title += f" Line {point['line']}: {point['source'].strip()}"
    names = Names(point)
    sentences = [written_said(point, names)] if point.get("written") else []
    for frame in reversed(point["stack_to_render"]):
        state = "running" if frame["is_highlighted"] else f"waiting in line {frame['line']}"
        values = [names.local(name, frame["encoded_locals"][name], frame.get("types", {}).get(name))
                  for name in frame["ordered_varnames"]]
        sentences.append(f"{frame['func_name']}, {state}: " + ("; ".join(values) if values else "no locals") + ".")
        if frame is point["stack_to_render"][0] and point.get("frames_not_shown"):
            sentences.append(f"{point['frames_not_shown']} more frames, between main and those above, are not shown.")
    for address, block in point["heap_blocks"].items():
        if block["freed"]:
            state = "freed: its bytes are the allocator's now"
        elif not is_bytes(block):
            cells = point["heap"][address][2:]
            state = f"holding {len(cells)} {block['type']}: " + ", ".join(
                (f"[{a}]" if a == b else f"[{a}] to [{b}]") + f" {words}" for a, b, words in spans(cells))
        elif block["text_set"]:
            state = f"holding “{block['text']}” and its NUL"
        else:
            state = "uninitialised"
        sentences.append(f"The heap block of {block['size']} bytes from line {block['allocated_at']} is {state}.")
    sentences.append(output_said(point))
    if trace["stdin"]:
        sentences.append(f"{point['stdin_read']} of {len(input_bytes(trace))} bytes of the input have been read.")
    return title, " ".join(s for s in sentences if s)


# The picture.
class Picture:
    def __init__(self):
        self.parts = []
        self.cells = {}  # address -> (x, y, width, height) of a drawn cell

    def add(self, text):
        self.parts.append(text)

    def text(self, x, y, content, css="", anchor="start", width=None, char=CHAR):
        """A text, cut with an ellipsis where it is wider than width, and then shown whole on hover."""
        whole, cut = content, False
        if width is not None:
            content, cut = fit(str(content), width, char)
        cls = f' class="{css}"' if css else ""
        drawn = f'<text x="{number(x)}" y="{number(y)}"{cls} text-anchor="{anchor}">{esc(content)}</text>'
        self.add(f"<g><title>{esc(whole)}</title>{drawn}</g>" if cut else drawn)

    def rect(self, x, y, width, height, css, rx=3):
        self.add(f'<rect x="{number(x)}" y="{number(y)}" width="{number(width)}" height="{number(height)}" rx="{rx}" class="{css}"/>')


def draw_cell(picture, x, y, width, value, written, text=None):
    """A cell with its value, or with a dot where it is a pointer drawn as an arrow; returns the dot."""
    unset = is_unset(value)
    picture.add(f'<g class="cell-box" data-address="{esc(value[1])}">')
    picture.rect(x, y, width, CELL, "cell" + (" uninitialised" if unset else "") + (" written" if written else ""))
    picture.cells.setdefault(value[1], (x, y, width, CELL))  # a reference's cell is its referent's
    dot = None
    if text is None and value[2] == "pointer" and not unset and value[3] != "0x0":
        dot = (x + width / 2, y + CELL / 2)
        picture.add(f'<circle cx="{number(dot[0])}" cy="{number(dot[1])}" r="4" fill="#1d4e9e"/>')
    else:
        content = text if text is not None else shown(value)
        picture.text(x + width / 2, y + 17, content, "value" + (" leftover" if unset else ""), "middle")
    picture.add("</g>")
    return dot


def cell_width(texts, least):
    return max([least] + [len(text) * CHAR + 12 for text in texts])


def cell_label(value, path):
    """What stands under a cell of a compound value: its index, or its field's name."""
    if value[0] == "C_ARRAY" and path.count("[") == 1 and path.startswith("["):
        return path[1:-1]
    return path.lstrip(".")


def compound_layout(value, cells, room):
    """The width of a compound value's cells and how many stand in a row of the room given: an
    array of arrays a row of the last dimension where it fits."""
    texts = [shown(cell) for _, cell in cells] + [" " * (len(cell_label(value, path)) * 4 // 5) for path, _ in cells]
    width = cell_width(texts, 28 if cells and cells[0][1][2] == "char" else 40)
    fits = max(1, min(len(cells), int(room // width)))
    if value[0] == "C_MULTIDIMENSIONAL_ARRAY" and value[2][-1] <= fits:
        return width, value[2][-1]
    return width, fits


def pointer_kind(value, point):
    """How a pointer is drawn: an arrow to a heap block or to a local, its string, or its address."""
    if value[0] != "C_DATA" or value[2] != "pointer" or is_unset(value) or value[3] == "0x0":
        return None
    if value[3] in point["heap_blocks"]:
        return "heap"
    if pointer_text(value) is not None:
        return "string"
    if value[3] in point["stack_cells"]:
        return "stack"
    return "elsewhere"


def label(value, declared=None):
    """The type that a local's cell is labelled with: as declared, or as the trace gives it."""
    if declared:
        return declared
    if value[0] == "C_ARRAY":
        return f"{value[2][2] if len(value) > 2 else 'int'}[{len(value) - 2}]"
    return value[2]


def draw_frame(picture, frame, point, y, written):
    """Draws a frame's box at y; returns the height it took and the pointers to draw as arrows."""
    running = frame["is_highlighted"]
    names = frame["ordered_varnames"]
    values = [frame["encoded_locals"][name] for name in names]
    types = frame.get("types", {})
    labels = {name: label(value, types.get(name)) for name, value in zip(names, values)}
    label_width = min(max([70] + [(len(labels[n]) + 1) * SMALL_CHAR + len(n) * CHAR + 18 for n in names]),
                      STACK_WIDTH * 0.45)
    x, right = STACK_X, STACK_X + STACK_WIDTH - 8
    cell_x = x + label_width
    returned = point.get("returned") if running else None
    layout = []
    for name, value in zip(names, values):
        if is_compound(value):
            cells = list(leaves(value))
            width, per_row = compound_layout(value, cells, right - cell_x)
            rows = max(1, (len(cells) + per_row - 1) // per_row)
            noted = any(is_unset(cell) for _, cell in cells) or name in frame.get("cut", {}) or not cells
            height = rows * (LANE + CELL + 13) + (14 if noted else 0)
            notes = None
        else:
            kind = pointer_kind(value, point)
            notes = ["uninitialised"] if is_unset(value) else []
            if [frame["frame_id"], name, None] in point["assigning"]:
                notes.append(f"line {point['line']} sets it")
            if kind == "heap" and point["heap_blocks"][value[3]]["freed"]:
                notes.insert(0, "points to freed memory")
            # Notes beside an arrow or a string go below the cell, so that nothing crosses them.
            below = bool(notes) and kind in ("heap", "stack", "string")
            height = LANE + CELL + (14 if below else 0)
            width = None
        layout.append((name, value, height, width, notes))
    height = 28 + (22 if returned else 0) + sum(row[2] for row in layout) + 8
    picture.add(f'<g class="frame-box" data-function="{esc(frame["func_name"])}">')
    picture.rect(x, y, STACK_WIDTH, height, "frame" + (" running" if running else ""), 6)
    picture.rect(x + 1, y + 1, STACK_WIDTH - 2, 24, "header" + (" running" if running else ""), 5)
    picture.text(x + 10, y + 18, frame["func_name"], "title")
    picture.text(x + STACK_WIDTH - 10, y + 18, ("running, " if running else "waiting, ") + f"line {frame['line']}",
                 "small", "end")
    pointers = []
    row_y = y + 28
    if returned:
        value = said(returned["value"]) if returned["value"] else "nothing"
        picture.text(x + 12, row_y + 15, f"{returned['function']} returned {value}", "returned", width=right - x - 12)
        row_y += 22
    for name, value, row_height, width, notes in layout:
        cell_y = row_y + LANE
        picture.add(f'<g class="local" data-name="{esc(name)}">')
        kind_label, _ = fit(labels[name], label_width - len(name) * CHAR - 18 - SMALL_CHAR + 1, SMALL_CHAR)
        picture.add(f'<text x="{number(cell_x - 8)}" y="{number(cell_y + 16)}" text-anchor="end" class="label">'
                    f'<tspan class="small">{esc(kind_label)}</tspan> <tspan class="title">{esc(name)}</tspan></text>')
        if is_compound(value):
            cells = list(leaves(value))
            _, per_row = compound_layout(value, cells, right - cell_x)
            whole = [frame["frame_id"], name, None] in written
            for n, (path, cell) in enumerate(cells):
                cx = cell_x + (n % per_row) * width
                cy = cell_y + (n // per_row) * (LANE + CELL + 13)
                draw_cell(picture, cx, cy, width, cell, whole or [frame["frame_id"], name, n] in written)
                picture.text(cx + width / 2, cy + CELL + 11, cell_label(value, path), "small", "middle")
            unset = sum(1 for _, cell in cells if is_unset(cell))
            notes = [f"{unset} of {len(cells)} uninitialised: leftovers, greyed"] if unset else []
            if name in frame.get("cut", {}):
                notes.append(f"the first {len(cells)} of {frame['cut'][name]} shown")
            if not cells:
                notes.append("empty")
            if notes:
                picture.text(cell_x, row_y + row_height - 4, "; ".join(notes), "mark", width=right - cell_x, char=SMALL_CHAR)
        else:
            kind = pointer_kind(value, point)
            is_written = [frame["frame_id"], name, None] in written
            note_x, note_y = None, cell_y + 16
            if kind in ("heap", "stack"):
                dot = draw_cell(picture, cell_x, cell_y, 36, value, is_written)
                pointers.append((dot, value[3], kind == "heap" and point["heap_blocks"][value[3]]["freed"]))
                note_x, note_y = cell_x, cell_y + CELL + 12
            elif kind == "string":
                draw_cell(picture, cell_x, cell_y, 36, value, is_written)
                picture.text(cell_x + 44, cell_y + 16, f"“{pointer_text(value)}”", "string", width=right - cell_x - 44)
                note_x, note_y = cell_x, cell_y + CELL + 12
            elif kind == "elsewhere":  # such as argv's strings, which the picture does not show
                text = f"&{function_of(value)}" if function_of(value) is not None else value[3]
                draw_cell(picture, cell_x, cell_y, cell_width([text], 48), value, is_written, text)
            else:
                width = cell_width([shown(value)], 48)
                draw_cell(picture, cell_x, cell_y, width, value, is_written)
                note_x = cell_x + width + 8
            if notes:
                picture.text(note_x, note_y, ", ".join(notes), "mark", width=right - note_x, char=SMALL_CHAR)
        picture.add("</g>")
        row_y += row_height
    picture.add("</g>")
    return height, pointers


def is_bytes(block):
    return block.get("type", "char") == "char"


def block_text(block, cell):
    """A byte of a block of bytes as it stands in its cell, unquoted; an element of another as shown."""
    if not is_bytes(block):
        return shown(cell)
    return leftover(cell) or ("" if is_unset(cell) else cell[3])


def block_layout(block, cells):
    """How many of a heap block's cells are drawn, how wide each, and how many to a row: a block
    of bytes up to the first NUL, its string; one of another type whole."""
    if is_bytes(block):
        text_length = len(block["text"].encode())
        count = min(len(cells), max(text_length, 1) if block["freed"] else text_length + 1)
    else:
        count = len(cells)
    width = cell_width([block_text(block, cell) for cell in cells[:count]], 24)
    return count, width, max(1, int((HEAP_WIDTH - 20) // width))


def draw_block(picture, address, block, cells, y, written):
    """Draws a heap block at y; returns its height and the cell that an arrow to it ends at."""
    count, width, per_row = block_layout(block, cells)
    rows = (count + per_row - 1) // per_row
    unit = "bytes" if is_bytes(block) else block["type"]
    hidden = count < (block["size"] if is_bytes(block) else block.get("elements", len(cells)))
    height = 30 + rows * (CELL + 14) + 20 + (15 if hidden else 0)
    picture.add(f'<g class="heap-block" data-address="{esc(address)}" data-freed="{str(block["freed"]).lower()}">')
    picture.rect(HEAP_X, y, HEAP_WIDTH, height, "heap" + (" freed" if block["freed"] else ""), 6)
    picture.text(HEAP_X + 10, y + 18, f"heap block, {block['size']} bytes", "title")
    picture.text(HEAP_X + HEAP_WIDTH - 10, y + 18, f"from {block.get('by', 'malloc')} on line {block['allocated_at']}",
                 "small", "end")
    for n in range(count):
        cell = cells[n]
        x = HEAP_X + 10 + (n % per_row) * width
        cell_y = y + 30 + (n // per_row) * (CELL + 14)
        draw_cell(picture, x, cell_y, width, cell, ["heap", address, n] in written, block_text(block, cell))
        picture.text(x + width / 2, cell_y + CELL + 11, str(n), "small", "middle")
    note_y = y + 30 + rows * (CELL + 14) + 12
    if block["freed"]:
        picture.text(HEAP_X + 10, note_y, "freed", "freed-mark")
        picture.text(HEAP_X + 60, note_y, "its bytes are the allocator's now", "mark")
    elif not is_bytes(block):
        unset = sum(1 for cell in cells if is_unset(cell))
        picture.text(HEAP_X + 10, note_y, f"{len(cells)} {unit}" + (f", {unset} uninitialised" if unset else ""), "mark")
    elif not block["text_set"]:
        picture.text(HEAP_X + 10, note_y, "uninitialised: leftovers, greyed", "mark")
    else:
        picture.text(HEAP_X + 10, note_y, f"“{block['text']}” and its NUL", "string", width=HEAP_WIDTH - 20)
    if hidden:
        picture.text(HEAP_X + 10, note_y + 15, f"{unit} {count} to {block['size'] - 1} not shown" if is_bytes(block)
                     else f"the first {count} {unit} shown", "small")
    picture.add("</g>")
    return height, cells[0][1] if cells else None


def wrapped(runs, columns):
    """Lines of runs cut into lines of at most columns characters."""
    lines, line, length = [], [], 0
    for text, css in runs:
        while length + len(text) > columns:
            room = columns - length
            line.append((text[:room], css))
            lines.append(line)
            line, length, text = [], 0, text[room:]
        if text:
            line.append((text, css))
            length += len(text)
    return lines + [line]


def draw_panes(picture, trace, point, y, width):
    """The output so far, as the terminal shows it, and the input with a mark at how far it has been
    read."""
    width -= 2 * STACK_X
    columns = int((width - 20) / CHAR)
    lines = []
    for line in output_lines(point)[0]:
        lines += wrapped([(text, "error-output" if is_error else "") for text, is_error in line], columns)
    lines = lines[-OUTPUT_LINES:]
    height = 30 + 17 * max(len(lines), 1)
    picture.add('<g class="output">')
    picture.rect(STACK_X, y, width, height, "pane", 4)
    picture.text(STACK_X + 10, y + 18, "output so far", "title")
    if point["stderr"]:
        picture.text(STACK_X + width - 10, y + 18, "standard error in red", "small", "end")
    if not lines:
        picture.text(STACK_X + 10, y + 38, "nothing yet", "small")
    for n, line in enumerate(lines):
        runs = "".join(f'<tspan{" class=" + chr(34) + css + chr(34) if css else ""}>{esc(text)}</tspan>'
                       for text, css in line)
        picture.add(f'<text x="{STACK_X + 10}" y="{y + 38 + 17 * n}" class="line" xml:space="preserve">{runs}</text>')
    picture.add("</g>")
    y += height + 10
    data = trace["stdin"]
    shown_input = data.replace("\n", "⏎")
    read = len(input_bytes(trace)[: point["stdin_read"]].decode("utf-8", "backslashreplace"))
    # The input in lines of the pane's width; the line with the mark shown, and one each side.
    pieces = [shown_input[n : n + columns] for n in range(0, max(len(shown_input), 1), columns)]
    at = min(read // columns, len(pieces) - 1) if read < len(shown_input) or read % columns else max(read // columns - 1, 0)
    first = max(0, min(at - 1, len(pieces) - 3))
    chosen = range(first, min(first + 3, len(pieces))) if data else range(0)
    height = 30 + (22 * len(chosen) + 8 if data else 0)
    picture.add(f'<g class="input" data-read="{point["stdin_read"]}">')
    picture.rect(STACK_X, y, width, height, "pane", 4)
    picture.text(STACK_X + 10, y + 18, "input", "title")
    if not data:
        picture.text(STACK_X + 70, y + 18, "none: the program is given no input", "small")
    else:
        picture.text(STACK_X + width - 10, y + 18, f"{point['stdin_read']} of {len(input_bytes(trace))} bytes read", "small",
                     "end")
        x = STACK_X + 10
        for row, n in enumerate(chosen):
            start, piece = n * columns, pieces[n]
            split = min(max(read - start, 0), len(piece))
            line_y = y + 38 + 22 * row
            picture.add(f'<text x="{x}" y="{line_y}" xml:space="preserve"><tspan class="read">{esc(piece[:split])}</tspan>'
                        f'<tspan class="unread">{esc(piece[split:])}</tspan></text>')
            if n == at:
                mark = x + (read - start) * CHAR
                picture.add(f'<line x1="{number(mark)}" y1="{line_y - 13}" x2="{number(mark)}" y2="{line_y + 4}" '
                            'class="read-mark"/>')
                picture.add(f'<path d="M{number(mark - 4)},{line_y + 10} L{number(mark)},{line_y + 4} L{number(mark + 4)},'
                            f'{line_y + 10} Z" fill="#b3261e"/>')
    picture.add("</g>")
    return y + height


def rounded(points, radius=5):
    """An SVG path through the points, each turn rounded."""
    kept = [points[0]]
    for point in points[1:]:
        if abs(point[0] - kept[-1][0]) > 0.01 or abs(point[1] - kept[-1][1]) > 0.01:
            kept.append(point)
    path = f"M{number(kept[0][0])},{number(kept[0][1])}"
    for before, corner, after in zip(kept, kept[1:], kept[2:]):
        into = ((corner[0] - before[0], corner[1] - before[1]))
        out = ((after[0] - corner[0], after[1] - corner[1]))
        length_in, length_out = abs(into[0]) + abs(into[1]), abs(out[0]) + abs(out[1])
        r = min(radius, length_in / 2, length_out / 2)
        a = (corner[0] - into[0] / length_in * r, corner[1] - into[1] / length_in * r)
        b = (corner[0] + out[0] / length_out * r, corner[1] + out[1] / length_out * r)
        path += f" L{number(a[0])},{number(a[1])} Q{number(corner[0])},{number(corner[1])} {number(b[0])},{number(b[1])}"
    return path + f" L{number(kept[-1][0])},{number(kept[-1][1])}"


def arrow(picture, number, start, target, dangling, step):
    """An arrow from a pointer's dot to the cell it points to: right to a lane of its own beside the
    frames, along it, and in to the cell, a heap block's first from its left, a local's from above,
    so that it crosses no other cell, frame or note."""
    if target not in picture.cells:
        return
    x, y, width, _ = picture.cells[target]
    lane = LANE_X + 8 + 6 * (number % 4)
    if x > lane:  # a heap block's first byte, from the left
        points = [start, (lane, start[1]), (lane, y + CELL / 2), (x, y + CELL / 2)]
    else:  # a local, from the lane above its row
        points = [start, (lane, start[1]), (lane, y - LANE / 2), (x + width / 2, y - LANE / 2), (x + width / 2, y)]
    css = "arrow dangling" if dangling else "arrow"
    marker = f"url(#head-dangling-{step})" if dangling else f"url(#head-{step})"
    picture.add(f'<path d="{rounded(points)}" class="{css}" data-target="{esc(target)}" marker-end="{marker}"/>')


def figure_width(trace):
    """As wide as the heap's column where the run has a heap block, else the frames' and the lanes'."""
    if any(point.get("heap_blocks") for point in trace["trace"]):
        return HEAP_X + HEAP_WIDTH + STACK_X
    return LANE_X + 36


def svg(trace, index, styled=True):
    """The picture of a step, as an SVG document; without its style where the page gives it."""
    point = dict(drawn_points(trace)[index])
    point["stack_cells"] = {address for frame in point["stack_to_render"] for value in frame["encoded_locals"].values()
                            for address in [value[1]] + ([cell[1] for _, cell in leaves(value)] if is_compound(value) else [])}
    written = point["written"]
    width = figure_width(trace)
    step = index + 1
    picture = Picture()
    y = 12
    pointers = []
    if is_end(point):  # in as many lines as it takes
        words, lines = what_happens(trace, index).split(" "), [""]
        for word in words:
            if lines[-1] and len(lines[-1]) + 1 + len(word) > (width - 2 * STACK_X - 20) // CHAR:
                lines.append("")
            lines[-1] += (" " if lines[-1] else "") + word
        for n, line in enumerate(lines):
            picture.text(STACK_X + 10, y + 20 + 18 * n, line, "title", width=width - 2 * STACK_X - 10)
        y += 22 + 18 * len(lines)
    for frame in reversed(point["stack_to_render"]):  # the function running on top, its caller below
        if frame is point["stack_to_render"][0] and point.get("frames_not_shown"):
            picture.text(STACK_X + 10, y + 12, f"… {point['frames_not_shown']} more frames, not shown", "mark")
            y += 22
        height, found = draw_frame(picture, frame, point, y, written)
        pointers += found
        y += height + 10
    heap_y = 12
    for address, block in point["heap_blocks"].items():
        height, _ = draw_block(picture, address, block, point["heap"][address][2:], heap_y, written)
        heap_y += height + 10
    if point.get("blocks_not_shown"):
        picture.text(HEAP_X + 10, heap_y + 12, f"… {point['blocks_not_shown']} more heap blocks, not shown", "mark")
        heap_y += 22
    for number, (start, target, dangling) in enumerate(pointers):
        arrow(picture, number, start, target, dangling, step)
    bottom = draw_panes(picture, trace, point, max(y, heap_y) + 4, width)
    height = bottom + 12
    title, description = describe(trace, index)
    head = ('<marker id="{}" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="9" markerHeight="9" '
            'markerUnits="userSpaceOnUse" orient="auto"><path d="M0,0 L10,5 L0,10 Z" fill="{}"/></marker>')
    return (f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {width} {height:.0f}" width="{width}" '
            f'height="{height:.0f}" role="img" aria-labelledby="title-{step}" aria-describedby="description-{step}" '
            f'data-step="{step}">\n'
            f'<title id="title-{step}">{esc(title)}</title>\n<desc id="description-{step}">{esc(description)}</desc>\n'
            + (f'<style>{STYLE}</style>\n' if styled else "") +
            f'<defs>{head.format(f"head-{step}", "#1d4e9e")}{head.format(f"head-dangling-{step}", "#b3261e")}</defs>\n'
            f'<rect x="0" y="0" width="{width}" height="{height:.0f}" fill="#ffffff"/>\n'
            + "\n".join(picture.parts) + "\n</svg>\n")


PAGE_STYLE = """
/* The window holds the header, then the source and the picture side by side, each scrolling in
   its own pane, so that the line about to run stays in sight whatever the header's height. */
body { font-family: system-ui, sans-serif; margin: 0; color: #1a1a1a; background: #fff; height: 100vh;
       display: flex; flex-direction: column; }
header { display: flex; flex-wrap: wrap; align-items: center; gap: 0.4em 1em; padding: 0.5em 1em;
         background: #eef3fb; border-bottom: 1px solid #c5d3ea; }
header h1 { font-size: 1.1em; margin: 0; max-width: 100%; overflow-wrap: anywhere; display: -webkit-box;
            -webkit-box-orient: vertical; -webkit-line-clamp: 2; overflow: hidden; }
#controls { display: flex; flex-wrap: wrap; align-items: center; gap: 0.4em; }
button { font-size: 1em; padding: 0.25em 0.7em; }
#slider { width: 12em; }
#counter { font-variant-numeric: tabular-nums; min-width: 8em; }
#what { color: #333; margin: 0; flex: 1 1 20em; }
#limit { margin: 0; flex: 1 1 100%; color: #b3261e; font-weight: bold; }
main { display: flex; gap: 1em; padding: 1em; flex: 1 1 0; min-height: 0; }
#code { flex: 1 1 0; min-width: 34%; display: flex; flex-direction: column; min-height: 0; }
.legend { margin: 0 0 0.3em 0; font-size: 0.85em; color: #444; }
.legend span { padding: 0 0.4em; margin-right: 0.8em; }
.legend .key-current { background: #ffe45c; border-left: 4px solid #b3261e; }
.legend .key-ran { background: #e1f3dc; border-left: 4px solid #2e7d32; }
#source { margin: 0; padding: 0.5em 0; background: #fafafa; border: 1px solid #ddd; font-size: 13px;
          line-height: 1.45; overflow: auto; flex: 0 1 auto; min-height: 0; }
#source:focus { outline: 2px solid #1d4e9e; }
#source span.line { display: block; white-space: pre-wrap; overflow-wrap: anywhere; padding: 0 0.6em 0 5.2em;
                    text-indent: -5.2em; border-left: 4px solid transparent; }
#source span.gutter { display: inline-block; width: 5.2em; text-indent: 0; color: #888; user-select: none; }
#source span.gutter::before { content: attr(data-mark); display: inline-block; width: 1.4em; text-align: center;
                              font-weight: bold; }
#source span.gutter::after { content: attr(data-number); display: inline-block; width: 2.8em; text-align: right; }
#source span.ran { background: #e1f3dc; border-left-color: #2e7d32; }
#source span.current { background: #ffe45c; font-weight: bold; border-left-color: #b3261e; }
#source span.current span.gutter::before { color: #b3261e; }
#source span.ran span.gutter::before { color: #2e7d32; }
#source span.waiting { background: #e4ecf8; }
#pictures { flex: 0 1 auto; min-width: 0; overflow: auto; }
#pictures svg { max-width: 100%; height: auto; display: block; }
figure { margin: 0; }
figure[hidden] { display: none; }
"""

PAGE_SCRIPT = """
(function () {
  var steps = document.querySelectorAll("figure.step");
  var lines = document.querySelectorAll("#source span.line");
  var box = document.getElementById("source");
  var counter = document.getElementById("counter");
  var what = document.getElementById("what");
  var slider = document.getElementById("slider");
  var buttons = {first: document.getElementById("first"), back: document.getElementById("back"),
                 next: document.getElementById("next"), last: document.getElementById("last")};
  var current = 0;
  function wanted() {
    var n = parseInt(location.hash.slice(1), 10);
    if (isNaN(n)) return 1;
    return Math.min(Math.max(n, 1), steps.length);
  }
  function show(n) {
    steps[current].hidden = true;
    current = n - 1;
    var step = steps[current];
    step.hidden = false;
    counter.textContent = "Step " + n + " of " + steps.length;
    what.textContent = step.getAttribute("data-what");
    slider.value = n;
    buttons.first.disabled = buttons.back.disabled = n === 1;
    buttons.next.disabled = buttons.last.disabled = n === steps.length;
    var waiting = (step.getAttribute("data-waiting") || "").split(" ");
    var about = step.getAttribute("data-line"), ran = step.getAttribute("data-ran");
    for (var i = 0; i < lines.length; i++) {
      var number = String(i + 1);
      lines[i].classList.toggle("current", number === about);
      lines[i].classList.toggle("ran", number === ran);
      lines[i].classList.toggle("waiting", waiting.indexOf(number) >= 0);
      var gutter = lines[i].firstChild;
      gutter.setAttribute("data-mark", number === about ? "\\u2192" : (number === ran ? "\\u2192" : ""));
    }
    // The line about to run is kept in sight within the source's own box, not by scrolling the page.
    var mark = document.querySelector("#source span.current") || document.querySelector("#source span.ran");
    if (mark && (mark.offsetTop < box.scrollTop || mark.offsetTop + mark.offsetHeight > box.scrollTop + box.clientHeight))
      box.scrollTop = mark.offsetTop - box.clientHeight / 3;
  }
  function go(n) {
    n = Math.min(Math.max(n, 1), steps.length);
    if (location.hash !== "#" + n) history.replaceState(null, "", "#" + n);
    show(n);
  }
  buttons.first.addEventListener("click", function () { go(1); });
  buttons.back.addEventListener("click", function () { go(current); });
  buttons.next.addEventListener("click", function () { go(current + 2); });
  buttons.last.addEventListener("click", function () { go(steps.length); });
  slider.addEventListener("input", function () { go(Number(slider.value)); });
  var keys = {ArrowRight: function () { return current + 2; }, ArrowLeft: function () { return current; },
              Home: function () { return 1; }, End: function () { return steps.length; }};
  document.addEventListener("keydown", function (event) {
    if (event.altKey || event.ctrlKey || event.metaKey || !keys[event.key]) return;
    // The source scrolls by the keys where it has the focus, and the slider slides.
    if (event.target === slider || box.contains(event.target)) return;
    go(keys[event.key]());
    event.preventDefault();
  });
  window.addEventListener("hashchange", function () { show(wanted()); });
  show(wanted());
})();
"""


def as_typed(text):
    """The input as the learner typed it: its line end dropped, any other shown as ⏎."""
    return text[:-1].replace("\n", "⏎") if text.endswith("\n") else text.replace("\n", "⏎")


def page(trace):
    """The page of a run: the source beside each step's picture, with the controls to move."""
    source = trace["code"].split("\n")
    if source and source[-1] == "":
        source.pop()
    title = trace["program"] + (f", input “{as_typed(trace['stdin'])}”" if trace["stdin"] else ", no input")
    listing = "".join(f'<span class="line" id="line-{n}"><span class="gutter" data-number="{n}" data-mark=""></span>'
                      f'{esc(line)}</span>' for n, line in enumerate(source, 1))
    points = drawn_points(trace)
    figures = []
    for index, point in enumerate(points):
        waiting = " ".join(str(frame["line"]) for frame in point["stack_to_render"] if not frame["is_highlighted"])
        line = line_to_mark(point) or ""
        ran = points[index - 1]["line"] if index else ""
        figures.append(f'<figure class="step" id="step-{index + 1}" data-line="{line}" data-ran="{ran}" '
                       f'data-waiting="{waiting}" data-what="{esc(what_happens(trace, index))}"'
                       f'{" hidden" if index else ""}>\n{svg(trace, index, styled=False)}</figure>')
    limit = limit_message(trace)
    count = len(figures)
    return ("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            '<meta name="viewport" content="width=device-width, initial-scale=1">\n'
            f"<title>{esc(title)}: step by step</title>\n<style>{PAGE_STYLE}{STYLE}</style>\n</head>\n<body>\n"
            f'<header><h1 title="{esc(title)}">{esc(title)}</h1><div id="controls" role="group" aria-label="Steps">'
            '<button id="first" type="button">&#8676; First</button>'
            '<button id="back" type="button">&#8592; Back</button>'
            f'<input id="slider" type="range" min="1" max="{count}" value="1" aria-label="Step">'
            '<button id="next" type="button">Next &#8594;</button>'
            '<button id="last" type="button">Last &#8677;</button>'
            f'<span id="counter" aria-live="polite">Step 1 of {count}</span></div>'
            '<p id="what"></p>'
            + (f'<p id="limit">Step limit reached: {esc(limit)}</p>' if limit else "") + "</header>\n"
            '<main>\n<section id="code" aria-label="The source">'
            '<p class="legend"><span class="key-current">&#8594; about to run</span>'
            '<span class="key-ran">&#8594; just run</span></p>'
            f'<pre id="source" tabindex="0" aria-label="{esc(trace["source_file"])}">{listing}</pre></section>\n'
            f'<div id="pictures">\n' + "\n".join(figures) + "\n</div>\n</main>\n"
            f"<script>{PAGE_SCRIPT}</script>\n</body>\n</html>\n")
