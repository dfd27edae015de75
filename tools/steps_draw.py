"""Draws the steps of a trace (tools/steps_record.py writes it; docs/steps.md describes it): each
step as an SVG picture, and a whole run as one page that needs nothing from elsewhere."""
import html
import json

WIDTH = 900
STACK_X, STACK_WIDTH = 12, 500
HEAP_X = 540
LABEL_WIDTH = 104
ROW = 34
CHAR = 7.8  # the width of a character of the 13px monospace font
UNINITIALISED = "<UNINITIALIZED>"

STYLE = """
text { font-family: "DejaVu Sans Mono", Menlo, Consolas, monospace; font-size: 13px; fill: #1a1a1a; }
.small { font-size: 10.5px; fill: #555; }
.title { font-weight: bold; }
.frame { fill: #f4f8ff; stroke: #4a6fa5; stroke-width: 1.5; }
.frame.running { fill: #eaf2ff; stroke: #1d4e9e; stroke-width: 2.5; }
.header { fill: #d6e4fa; }
.running .header, .header.running { fill: #b9d1f7; }
.cell { fill: #ffffff; stroke: #333; stroke-width: 1; }
.cell.uninitialised { fill: #ececec; stroke: #8a8a8a; stroke-dasharray: 3 2; }
.cell.written { fill: #ffe45c; stroke: #b58900; stroke-width: 2.5; }
.leftover { fill: #8c8c8c; font-style: italic; }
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


def esc(text):
    return html.escape(str(text), quote=True)


def is_uninitialised(value):
    return value[0] == "C_DATA" and value[3] == UNINITIALISED


def leftover(value):
    return value[4]["leftover"] if len(value) > 4 and "leftover" in value[4] else None


def shown(value):
    """The text of a scalar's value, its leftover for one that is not set yet."""
    data = leftover(value) if is_uninitialised(value) else value[3]
    if value[2] == "pointer":
        return "nullptr" if data == "0x0" else data
    if value[2] == "char":
        return f"'{data}'"
    return str(data)


def pointer_text(value):
    return value[4].get("text") if len(value) > 4 and isinstance(value[4], dict) else None


def described(value):
    """A value in words, for the picture's description."""
    if value[0] == "C_ARRAY":
        cells = value[2:]
        unset = sum(1 for cell in cells if is_uninitialised(cell))
        parts = ", ".join(shown(cell) + (" (uninitialised)" if is_uninitialised(cell) else "") for cell in cells)
        return f"an array of {len(cells)}, {unset} of them uninitialised: {parts}"
    if is_uninitialised(value):
        return f"uninitialised, leftover {shown(value)}"
    text = pointer_text(value)
    return shown(value) + (f' pointing to "{text}"' if text is not None else "")


def describe(trace, index):
    """The step in words: the alt text and title of its picture."""
    point = trace["trace"][index]
    steps = len(trace["trace"])
    words = [f"{trace['program']}, step {index + 1} of {steps}"]
    if point["event"] == "exit":
        words.append(f"the program has ended with exit status {point.get('exit_status')}")
    else:
        words.append(f"line {point['line']} about to run in {point['func_name']}: {point['source'].strip()}")
    for frame in reversed(point["stack_to_render"]):
        values = "; ".join(f"{name} {described(frame['encoded_locals'][name])}" for name in frame["ordered_varnames"])
        words.append(f"frame {frame['func_name']}: {values}")
    for address, block in point["heap_blocks"].items():
        state = "freed" if block["freed"] else ("holding " + repr(block["text"]) if block["text_set"] else "uninitialised")
        words.append(f"heap block of {block['size']} bytes, {state}")
    if point.get("returned"):
        words.append(f"{point['returned']['function']} returned {shown(point['returned']['value'])}")
    output = point["stdout"] + point["stderr"]
    words.append("output so far: " + (repr(output) if output else "none"))
    if trace["stdin"]:
        words.append(f"input read: {point['stdin_read']} of {len(trace['stdin'].encode())} bytes")
    return "; ".join(words)


class Picture:
    def __init__(self):
        self.parts, self.arrows = [], []
        self.cells = {}  # address -> (x, y, width, height) of a drawn cell

    def add(self, text):
        self.parts.append(text)

    def text(self, x, y, content, css="", anchor="start"):
        cls = f' class="{css}"' if css else ""
        self.add(f'<text x="{x:.1f}" y="{y:.1f}"{cls} text-anchor="{anchor}">{esc(content)}</text>')

    def rect(self, x, y, width, height, css, rx=3):
        self.add(f'<rect x="{x:.1f}" y="{y:.1f}" width="{width:.1f}" height="{height:.1f}" rx="{rx}" class="{css}"/>')


def draw_cell(picture, x, y, width, value, written, text=None):
    uninitialised = is_uninitialised(value)
    css = "cell" + (" uninitialised" if uninitialised else "") + (" written" if written else "")
    picture.rect(x, y, width, 24, css)
    picture.cells[value[1]] = (x, y, width, 24)
    if value[2] == "pointer" and not uninitialised and value[3] != "0x0":
        picture.add(f'<circle cx="{x + 12:.1f}" cy="{y + 12:.1f}" r="4" fill="#1d4e9e"/>')
        if text is not None:
            picture.text(x + 22, y + 17, text, "value small")
        return (x + 12, y + 12)
    content = text if text is not None else shown(value)
    css = "value" + (" leftover" if uninitialised else "") + (" small" if len(content) * CHAR > width - 4 else "")
    picture.text(x + width / 2, y + 17, content, css, "middle")
    return None


def draw_frame(picture, frame, point, y, written):
    """Draws a frame's box at y; returns the height it took and the pointers to draw."""
    running = frame["is_highlighted"]
    rows = []
    for name in frame["ordered_varnames"]:
        value = frame["encoded_locals"][name]
        rows.append((name, value, 50 if value[0] == "C_ARRAY" else ROW))
    returned = point.get("returned") if running else None
    height = 30 + sum(h for _, _, h in rows) + (ROW if returned else 0) + 6
    x = STACK_X
    picture.add(f'<g class="frame-box" data-function="{esc(frame["func_name"])}">')
    picture.rect(x, y, STACK_WIDTH, height, "frame" + (" running" if running else ""), 6)
    picture.rect(x + 1, y + 1, STACK_WIDTH - 2, 24, "header" + (" running" if running else ""), 5)
    picture.text(x + 10, y + 18, frame["func_name"], "title")
    picture.text(x + STACK_WIDTH - 10, y + 18,
                 ("running, " if running else "waiting, ") + f"line {frame['line']}", "small", "end")
    pointers = []
    row_y = y + 32
    if returned:
        picture.text(x + 12, row_y + 16, f"{returned['function']} returned {shown(returned['value'])}", "returned")
        row_y += ROW
    for name, value, row_height in rows:
        picture.add(f'<g class="local" data-name="{esc(name)}">')
        picture.text(x + LABEL_WIDTH - 8, row_y + 17, name, "title", "end")
        cell_x = x + LABEL_WIDTH
        if value[0] == "C_ARRAY":
            cells = value[2:]
            width = 26 if cells and cells[0][2] == "char" else 46
            width = min(width, (STACK_WIDTH - LABEL_WIDTH - 16) / max(len(cells), 1))
            unset = 0
            for n, cell in enumerate(cells):
                draw_cell(picture, cell_x + n * width, row_y, width, cell, [frame["frame_id"], name, n] in written)
                picture.text(cell_x + n * width + width / 2, row_y + 36, str(n), "small", "middle")
                unset += is_uninitialised(cell)
            if unset:
                picture.text(cell_x, row_y + 47, f"{unset} of {len(cells)} uninitialised: leftovers, greyed", "mark")
        else:
            text = pointer_text(value)
            kind = value[2]
            target = value[3]
            is_written = [frame["frame_id"], name, None] in written
            if kind == "pointer" and not is_uninitialised(value) and target != "0x0":
                if target in point["heap_blocks"]:
                    start = draw_cell(picture, cell_x, row_y, 36, value, is_written)
                    pointers.append((start, target, point["heap_blocks"][target]["freed"]))
                    if point["heap_blocks"][target]["freed"]:
                        picture.text(cell_x + 44, row_y + 17, "points to freed memory", "mark")
                elif text is not None:
                    start = draw_cell(picture, cell_x, row_y, 36, value, is_written)
                    quoted = f'"{text}"' if len(text) <= 42 else f'"{text[:40]}…"'
                    picture.text(cell_x + 44, row_y + 17, quoted, "string")
                elif target in point["stack_cells"]:
                    start = draw_cell(picture, cell_x, row_y, 36, value, is_written)
                    pointers.append((start, target, False))
                else:  # somewhere that the picture does not show, such as argv's strings
                    draw_cell(picture, cell_x, row_y, 140, value, is_written, target)
            else:
                width = max(120, len(shown(value)) * CHAR + 16)
                draw_cell(picture, cell_x, row_y, width, value, is_written)
                notes = (["uninitialised"] if is_uninitialised(value) else []) + \
                    ([f"line {point['line']} sets it"] if [frame["frame_id"], name, None] in point["assigning"] else [])
                if notes:
                    picture.text(cell_x + width + 8, row_y + 17, ", ".join(notes), "mark")
            picture.text(x + 8, row_y + 30, value[2] if kind != "pointer" else "pointer", "small")
        picture.add("</g>")
        row_y += row_height
    picture.add("</g>")
    return height, pointers


def draw_block(picture, address, block, cells, y, written):
    """Draws a heap block at y; returns its height and where an arrow ends."""
    per_row = 10
    text_length = len(block["text"].encode())
    count = min(block["size"], text_length + 1) if not block["freed"] else min(block["size"], max(text_length, 1))
    rows = (count + per_row - 1) // per_row
    height = 34 + rows * 38 + 38
    width = WIDTH - HEAP_X - 12
    picture.add(f'<g class="heap-block" data-address="{esc(address)}" data-freed="{str(block["freed"]).lower()}">')
    picture.rect(HEAP_X, y, width, height, "heap" + (" freed" if block["freed"] else ""), 6)
    picture.text(HEAP_X + 10, y + 18, f"heap block, {block['size']} bytes", "title")
    picture.text(HEAP_X + width - 10, y + 18, f"from malloc on line {block['allocated_at']}", "small", "end")
    for n in range(count):
        cell = cells[n]
        x = HEAP_X + 10 + (n % per_row) * 24
        cell_y = y + 28 + (n // per_row) * 38
        draw_cell(picture, x, cell_y, 24, cell, ["heap", address, n] in written, leftover(cell) or cell[3])
        picture.text(x + 12, cell_y + 35, str(n), "small", "middle")
    note_y = y + 28 + rows * 38 + 18
    if block["freed"]:
        picture.text(HEAP_X + 10, note_y, "freed", "freed-mark")
        picture.text(HEAP_X + 60, note_y, "its bytes are the allocator's now", "mark")
    elif not block["text_set"]:
        picture.text(HEAP_X + 10, note_y, "uninitialised: leftovers, greyed", "mark")
    else:
        picture.text(HEAP_X + 10, note_y, f'"{block["text"]}" and its NUL', "string")
    picture.text(HEAP_X + 10, note_y + 15, f"bytes {count} to {block['size'] - 1} not shown", "small") \
        if count < block["size"] else None
    picture.add("</g>")
    return height, (HEAP_X, y + 40)


def wrapped(text, columns):
    lines = []
    for line in text.split("\n"):
        while len(line) > columns:
            lines.append(line[:columns])
            line = line[columns:]
        lines.append(line)
    return lines


def draw_panes(picture, trace, point, y):
    """The output so far and the input with a mark at how far it has been read."""
    width = WIDTH - 24
    columns = int((width - 20) / CHAR)
    output = [(line, "") for line in wrapped(point["stdout"], columns)]
    if output and output[-1][0] == "":
        output.pop()
    errors = [(line, "error-output") for line in wrapped(point["stderr"], columns)]
    if errors and errors[-1][0] == "":
        errors.pop()
    lines = (output + errors)[-10:] or [("nothing yet", "small")]
    height = 30 + 17 * len(lines)
    picture.add('<g class="output">')
    picture.rect(STACK_X, y, width, height, "pane", 4)
    picture.text(STACK_X + 10, y + 18, "output so far", "title")
    if point["stderr"]:
        picture.text(STACK_X + width - 10, y + 18, "standard output, then standard error in red", "small", "end")
    for n, (line, css) in enumerate(lines):
        picture.text(STACK_X + 10, y + 38 + 17 * n, line, ("line " + css).strip() if point["stdout"] + point["stderr"] else css)
    picture.add("</g>")
    y += height + 10
    data = trace["stdin"]
    picture.add(f'<g class="input" data-read="{point["stdin_read"]}">')
    shown_input = data.replace("\n", "⏎")
    read = len(data.encode()[: point["stdin_read"]].decode("utf-8", "replace"))
    picture.rect(STACK_X, y, width, 58, "pane", 4)
    picture.text(STACK_X + 10, y + 18, "input", "title")
    if not data:
        picture.text(STACK_X + 70, y + 18, "none: the program is given no input", "small")
    else:
        picture.text(STACK_X + width - 10, y + 18,
                     f"{point['stdin_read']} of {len(data.encode())} bytes read", "small", "end")
        x = STACK_X + 10
        picture.add(f'<text x="{x}" y="{y + 40}"><tspan class="read">{esc(shown_input[:read])}</tspan>'
                    f'<tspan class="unread">{esc(shown_input[read:])}</tspan></text>')
        mark = x + read * CHAR
        picture.add(f'<line x1="{mark:.1f}" y1="{y + 26}" x2="{mark:.1f}" y2="{y + 46}" class="read-mark"/>')
        picture.add(f'<path d="M{mark - 5:.1f},{y + 55} L{mark:.1f},{y + 47} L{mark + 5:.1f},{y + 55} Z" fill="#b3261e"/>')
    picture.add("</g>")
    return y + 58


def svg(trace, index):
    """The picture of a step, as an SVG document."""
    point = dict(trace["trace"][index])
    point["stack_cells"] = {value[1] for frame in point["stack_to_render"] for value in frame["encoded_locals"].values()}
    written = point["written"]
    picture = Picture()
    y = 12
    pointers = []
    if point["event"] == "exit":
        picture.text(STACK_X + 10, y + 20, f"The program has ended, with exit status {point.get('exit_status')}.", "title")
        y += 40
    for frame in reversed(point["stack_to_render"]):  # the function running on top, its caller below
        height, found = draw_frame(picture, frame, point, y, written)
        pointers += found
        y += height + 10
    heap_y, ends = 12, {}
    for address, block in point["heap_blocks"].items():
        height, end = draw_block(picture, address, block, point["heap"][address][2:], heap_y, written)
        ends[address] = end
        heap_y += height + 10
    for start, target, dangling in pointers:
        if target in ends:
            end = ends[target]
        elif target in picture.cells:  # a local of another frame
            x, cell_y, width, _ = picture.cells[target]
            end = (x + width, cell_y + 12)
        else:
            continue
        if target in ends:
            path = f"M{start[0]:.1f},{start[1]:.1f} C{start[0] + 120:.1f},{start[1]:.1f} {end[0] - 90:.1f},{end[1]:.1f} {end[0] - 2:.1f},{end[1]:.1f}"
        else:  # to a local of another frame: out to the right of the cells, down or up, and back in
            bend = STACK_X + STACK_WIDTH - 18
            turn = 14 if end[1] > start[1] else -14
            path = (f"M{start[0]:.1f},{start[1]:.1f} L{bend - 14:.1f},{start[1]:.1f} "
                    f"Q{bend:.1f},{start[1]:.1f} {bend:.1f},{start[1] + turn:.1f} L{bend:.1f},{end[1] - turn:.1f} "
                    f"Q{bend:.1f},{end[1]:.1f} {bend - 14:.1f},{end[1]:.1f} L{end[0] + 2:.1f},{end[1]:.1f}")
        css = "arrow dangling" if dangling else "arrow"
        marker = "url(#head-dangling)" if dangling else "url(#head)"
        picture.add(f'<path d="{path}" class="{css}" marker-end="{marker}"/>')
    bottom = draw_panes(picture, trace, point, max(y, heap_y) + 4)
    height = bottom + 12
    title = describe(trace, index)
    return (f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {WIDTH} {height:.0f}" width="{WIDTH}" '
            f'height="{height:.0f}" role="img" aria-labelledby="title-{index + 1}" data-step="{index + 1}">\n'
            f'<title id="title-{index + 1}">{esc(title)}</title>\n<style>{STYLE}</style>\n'
            '<defs><marker id="head" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="8" markerHeight="8" '
            'orient="auto-start-reverse"><path d="M0,0 L10,5 L0,10 Z" fill="#1d4e9e"/></marker>'
            '<marker id="head-dangling" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="8" markerHeight="8" '
            'orient="auto-start-reverse"><path d="M0,0 L10,5 L0,10 Z" fill="#b3261e"/></marker></defs>\n'
            f'<rect x="0" y="0" width="{WIDTH}" height="{height:.0f}" fill="#ffffff"/>\n'
            + "\n".join(picture.parts) + "\n</svg>\n")


PAGE_STYLE = """
body { font-family: system-ui, sans-serif; margin: 0; color: #1a1a1a; background: #fff; }
header { display: flex; align-items: center; gap: 1em; padding: 0.6em 1em; background: #eef3fb;
         border-bottom: 1px solid #c5d3ea; position: sticky; top: 0; }
header h1 { font-size: 1.1em; margin: 0 1em 0 0; }
button { font-size: 1em; padding: 0.3em 0.9em; }
#counter { font-variant-numeric: tabular-nums; min-width: 9em; }
#what { color: #444; }
main { display: flex; gap: 1em; padding: 1em; align-items: flex-start; }
#source { margin: 0; padding: 0.5em 0; background: #fafafa; border: 1px solid #ddd; font-size: 13px;
          line-height: 1.45; flex: 1 1 0; min-width: 30em; overflow: auto;
          max-height: calc(100vh - 6em); position: sticky; top: 4em; }
#source span.line { display: block; padding: 0 0.8em 0 0; white-space: pre; }
#source span.number { display: inline-block; width: 3.5em; text-align: right; padding-right: 0.8em;
                      color: #888; user-select: none; }
#source span.current { background: #ffe45c; font-weight: bold; }
#source span.current span.number::before { content: "\\2192  "; color: #b3261e; }
#source span.waiting { background: #e4ecf8; }
#pictures { flex: 0 1 900px; min-width: 600px; }
#pictures svg { max-width: 100%; height: auto; }
figure { margin: 0; }
figure[hidden] { display: none; }
"""

PAGE_SCRIPT = """
(function () {
  var steps = document.querySelectorAll("figure.step");
  var lines = document.querySelectorAll("#source span.line");
  var counter = document.getElementById("counter");
  var what = document.getElementById("what");
  var back = document.getElementById("back");
  var next = document.getElementById("next");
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
    back.disabled = n === 1;
    next.disabled = n === steps.length;
    var waiting = (step.getAttribute("data-waiting") || "").split(" ");
    for (var i = 0; i < lines.length; i++) {
      var number = String(i + 1);
      lines[i].classList.toggle("current", number === step.getAttribute("data-line"));
      lines[i].classList.toggle("waiting", waiting.indexOf(number) >= 0);
    }
    // The current line is kept in sight within the source's own box, not by scrolling the page.
    var mark = document.querySelector("#source span.current");
    var box = document.getElementById("source");
    if (mark && (mark.offsetTop < box.scrollTop || mark.offsetTop + mark.offsetHeight > box.scrollTop + box.clientHeight))
      box.scrollTop = mark.offsetTop - box.clientHeight / 3;
  }
  function go(n) {
    n = Math.min(Math.max(n, 1), steps.length);
    if (location.hash !== "#" + n) history.replaceState(null, "", "#" + n);
    show(n);
  }
  back.addEventListener("click", function () { go(current); });
  next.addEventListener("click", function () { go(current + 2); });
  document.addEventListener("keydown", function (event) {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    if (event.key === "ArrowRight") { go(current + 2); event.preventDefault(); }
    if (event.key === "ArrowLeft") { go(current); event.preventDefault(); }
    if (event.key === "Home") { go(1); event.preventDefault(); }
    if (event.key === "End") { go(steps.length); event.preventDefault(); }
  });
  window.addEventListener("hashchange", function () { show(wanted()); });
  show(wanted());
})();
"""


def what_happens(trace, index):
    point = trace["trace"][index]
    if point["event"] == "exit":
        return f"the program has ended, exit status {point.get('exit_status')}"
    if point["event"] == "call":
        callers = point["stack_to_render"]
        if len(callers) > 1:
            return f"{callers[-2]['func_name']} has called {point['func_name']}; line {point['line']} is about to run"
        return f"{point['func_name']} has started; line {point['line']} is about to run"
    if point["event"] == "return" and point.get("returned"):
        returned = point["returned"]
        return (f"{returned['function']} has returned {shown(returned['value'])} to {point['func_name']}, "
                f"which goes on in line {point['line']}")
    return f"line {point['line']} of {point['func_name']} is about to run"


def page(trace):
    """The page of a run: the source beside each step's picture, with Back and Next."""
    source = trace["code"].split("\n")
    if source and source[-1] == "":
        source.pop()
    title = f"{trace['program']}" + (f", input {json.dumps(trace['stdin'].rstrip(chr(10)))}" if trace["stdin"] else "")
    listing = "".join(f'<span class="line" id="line-{n}"><span class="number">{n}</span>{esc(line)}</span>'
                      for n, line in enumerate(source, 1))
    figures = []
    for index, point in enumerate(trace["trace"]):
        waiting = " ".join(str(frame["line"]) for frame in point["stack_to_render"] if not frame["is_highlighted"])
        line = point["line"] if point["event"] != "exit" else ""
        figures.append(f'<figure class="step" id="step-{index + 1}" data-line="{line}" data-waiting="{waiting}" '
                       f'data-what="{esc(what_happens(trace, index))}"{" hidden" if index else ""}>\n{svg(trace, index)}</figure>')
    return ("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            f"<title>{esc(title)}: step by step</title>\n<style>{PAGE_STYLE}</style>\n</head>\n<body>\n"
            f'<header><h1>{esc(title)}</h1><button id="back" type="button" aria-label="Back">&#8592; Back</button>'
            f'<span id="counter" aria-live="polite">Step 1 of {len(figures)}</span>'
            f'<button id="next" type="button" aria-label="Next">Next &#8594;</button><span id="what"></span></header>\n'
            f'<main>\n<pre id="source" aria-label="{esc(trace["source_file"])}">{listing}</pre>\n'
            f'<div id="pictures">\n' + "\n".join(figures) + "\n</div>\n</main>\n"
            f"<script>{PAGE_SCRIPT}</script>\n</body>\n</html>\n")
