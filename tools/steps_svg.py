"""A step's picture as SVG: the shapes that tools/steps_layout.py places, written as markup, with the
step's words as its title and description for a screen reader."""
import functools
import html

STYLE = """
text { font-family: "DejaVu Sans Mono", Menlo, Consolas, monospace; font-size: 13px; fill: #1a1a1a; }
.small { font-size: 10.5px; fill: #555; }
.title { font-weight: bold; }
.frame { fill: #f4f8ff; stroke: #4a6fa5; stroke-width: 1.5; }
.frame.running { fill: #eaf2ff; stroke: #1d4e9e; stroke-width: 2.5; }
.header { fill: #d6e4fa; }
.header.running { fill: #b9d1f7; }
.cell { fill: #ffffff; stroke: #333; stroke-width: 1; }
.struct { fill: none; stroke: #7d93bd; stroke-width: 1; }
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

HEAD = ('<marker id="{}" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="9" markerHeight="9" '
        'markerUnits="userSpaceOnUse" orient="auto"><path d="M0,0 L10,5 L0,10 Z" fill="{}"/></marker>')


def number(value):
    """A coordinate as short as it is exact to a tenth: 12, 12.5."""
    return f"{value:.1f}".rstrip("0").rstrip(".")


@functools.lru_cache(maxsize=1 << 16)
def escaped(text):
    return html.escape(text, quote=True)


def esc(text):
    return escaped(str(text))


def box(x, y, width, height, css, radius):
    return (f'<rect x="{number(x)}" y="{number(y)}" width="{number(width)}" height="{number(height)}" rx="{radius}" '
            f'class="{css}"/>')


def text(x, y, content, css, anchor, whole):
    cls = f' class="{css}"' if css else ""
    drawn = f'<text x="{number(x)}" y="{number(y)}"{cls} text-anchor="{anchor}">{esc(content)}</text>'
    return f"<g><title>{esc(whole)}</title>{drawn}</g>" if whole is not None else drawn


def label(x, y, kind, name):
    return (f'<text x="{number(x)}" y="{number(y)}" text-anchor="end" class="label">'
            f'<tspan class="small">{esc(kind)}</tspan> <tspan class="title">{esc(name)}</tspan></text>')


def dot(x, y):
    return f'<circle cx="{number(x)}" cy="{number(y)}" r="4" fill="#1d4e9e"/>'


def runs(x, y, css, pieces):
    cls = f' class="{css}"' if css is not None else ""
    return (f'<text x="{x}" y="{y}"{cls} xml:space="preserve">'
            + "".join(f'<tspan class="{part}">{esc(content)}</tspan>' if part else f"<tspan>{esc(content)}</tspan>"
                      for content, part in pieces) + "</text>")


def read_mark(x, y):
    return (f'<line x1="{number(x)}" y1="{y - 13}" x2="{number(x)}" y2="{y + 4}" class="read-mark"/>\n'
            f'<path d="M{number(x - 4)},{y + 10} L{number(x)},{y + 4} L{number(x + 4)},{y + 10} Z" fill="#b3261e"/>')


@functools.lru_cache(maxsize=1 << 12)
def opening(css, attributes):
    return f'<g class="{css}"' + "".join(f' {name}="{esc(value)}"' for name, value in attributes) + ">"


def group(css, attributes, shapes):
    return "\n".join([opening(css, attributes)] + [shape_markup(shape) for shape in shapes] + ["</g>"])


MARKUP = {"box": box, "text": text, "label": label, "dot": dot, "runs": runs, "read-mark": read_mark, "group": group}


@functools.lru_cache(maxsize=1 << 16)
def shape_markup(shape):
    """A shape's markup; the same shapes recur from step to step (a cell, a group of a tuple of
    shapes, among them), each written once."""
    return MARKUP[shape[0]](*shape[1:])


@functools.lru_cache(maxsize=4096)
def rounded(points, radius=5):
    """An SVG path through the points (a tuple of them), each turn rounded; one drawn again, as
    an arrow that a step leaves where it was, made once."""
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


WRITTEN = {}  # id of a group of shapes laid out afresh at each step -> the group and its markup, the last step's


def markup(shapes, step, lines):
    """The shapes' markup, a line each, a group's opening and closing on lines of their own; an
    arrow's head is the step's own, so that each picture of a page has its own ids."""
    for shape in shapes:
        kind = shape[0]
        if kind == "group" and type(shape[3]) is list:  # a frame, a local, a block or a pane
            lines.append(group_markup(shape))
        elif kind == "arrow":
            _, points, target, dangling = shape
            head = f"head-dangling-{step}" if dangling else f"head-{step}"
            lines.append(f'<path d="{rounded(tuple(points))}" class="{"arrow dangling" if dangling else "arrow"}" '
                         f'data-target="{esc(target)}" marker-end="url(#{head})"/>')
        else:
            lines.append(shape_markup(shape))
    return lines


def group_markup(shape):
    """A group's markup, its lines joined; written once where the layout hands the very group of the
    step before again (WRITTEN holds it, so that its id is its own), as it does a frame or a heap
    block left alone. A group holds no arrow, the one shape whose markup is the step's own."""
    known = WRITTEN.get(id(shape))
    if known is not None and known[0] is shape:
        NOW[id(shape)] = known
        return known[1]
    text = "\n".join(markup(shape[3], None, [opening(shape[1], shape[2])]) + ["</g>"])
    NOW[id(shape)] = (shape, text)
    return text


NOW = {}  # the groups written for the document being written, which WRITTEN becomes


def document(shapes, width, height, step, title, description, styled=True):
    """The picture of a step as an SVG document; without its style where the page gives it."""
    return (f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {width} {height:.0f}" width="{width}" '
            f'height="{height:.0f}" role="img" aria-labelledby="title-{step}" aria-describedby="description-{step}" '
            f'data-step="{step}">\n'
            f'<title id="title-{step}">{esc(title)}</title>\n<desc id="description-{step}">{esc(description)}</desc>\n'
            + (f'<style>{STYLE}</style>\n' if styled else "") +
            f'<defs>{HEAD.format(f"head-{step}", "#1d4e9e")}{HEAD.format(f"head-dangling-{step}", "#b3261e")}</defs>\n'
            f'<rect x="0" y="0" width="{width}" height="{height:.0f}" fill="#ffffff"/>\n'
            + shapes_markup(shapes, step) + "\n</svg>\n")


def shapes_markup(shapes, step):
    global WRITTEN, NOW
    text = "\n".join(markup(shapes, step, []))
    WRITTEN, NOW = NOW, {}
    return text
