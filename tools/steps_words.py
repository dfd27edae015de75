"""The words of a step (docs/steps.md): what its picture says to a screen reader, its title and its
description, the page's sentence on it, and each value's text as a cell shows it."""
import functools

from steps_bounds import UNALLOCATED, UNINITIALISED
from steps_trace import array_ends, block_cells, drawn_frames, is_not_shown, function_of, is_bytes, is_compound, is_end, is_plain, is_plain_block, is_unset, line_to_mark, pointer_text

OUTPUT_LINES = 10  # the last lines of the output that a picture shows, and that its words say
UNSET = (UNINITIALISED, UNALLOCATED)
POINTING = "pointing to "  # an element's or field's words where it points  # a value's words for memory that the program has not set


ESCAPES = {"\t": "\\t", "\n": "\\n", "\r": "\\r", "\\": "\\\\", '"': '\\"', "\0": "\\0"}


def as_written(text):
    """A string as C writes it: a tab, a line end, a backslash or a quote escaped."""
    return "".join(ESCAPES.get(character, character) for character in text)


def shown(value):
    """The text of a scalar's value in its cell, its leftover for one that is not set yet."""
    data, kind = value[3], value[2]
    extra = value[4] if len(value) > 4 and isinstance(value[4], dict) else None
    if value[0] == "C_DATA" and data in UNSET:
        data = extra.get("leftover") if extra else None
    if data is None:
        return ""
    if (extra and extra.get("not_shown")) or data == "not shown":
        return "not shown"
    if kind == "pointer":
        return "nullptr" if data == "0x0" else data
    if kind == "char":
        return f"'{data}'"
    if kind == "std::string":
        return f'"{as_written(data)}"'
    if kind == "bool":
        return "true" if data else "false"
    return str(data)


def said(value):
    """A value as a sentence says it: a string as the string, a pointer to one too."""
    if value[2] == "pointer" and pointer_text(value) is not None and not is_unset(value):
        return f"“{as_written(pointer_text(value))}”"
    return shown(value)


# The words of a step, for its picture's title and description and for the page.
def spans(cells, saying=None):
    """Cells said in runs of equal ones: a[0] to a[2] are 0; a[3] is uninitialised. saying, where
    given, says a cell that is set."""
    runs = []
    for n, cell in enumerate(cells):
        words = "uninitialised" if is_unset(cell) else (saying or said)(cell)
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

    def __init__(self, run, point):
        self.point, self.leaves, self.run = point, run.leaves, run

    def compound(self, name, value, declared):
        """An array's or a struct's words, which read nothing of the step but the value: as the step
        before said them where the value is the same (equal and plain)."""
        kept = self.run.said.get(name)
        if kept is not None and kept[1] == declared and kept[0] == value and kept[3] and is_plain(value):
            return kept[2]
        words = self.local(name, value, declared)
        self.run.said[name] = (value, declared, words, is_plain(value))
        return words

    @functools.cached_property
    def names(self):
        """Each address of a local, and of each of its cells, by name; worked out where a pointer asks."""
        names = {}
        for frame in drawn_frames(self.point):
            for name in frame["ordered_varnames"]:
                value = frame["encoded_locals"][name]
                for path, leaf in (self.leaves(value)[1:] if is_compound(value) else []):
                    names.setdefault(leaf[1], f"{name}{path} in {frame['func_name']}")
                # A compound value's first scalar has its address: the address names the whole. A
                # reference has its referent's, which keeps the name declared first.
                if is_compound(value) or value[1] not in names:
                    names[value[1]] = f"{name} in {frame['func_name']}"
        return names

    @functools.cached_property
    def ends(self):
        """The address one past the end of each array shown whole, by its words."""
        return {address: f"one past the end of {name} in {function}"
                for address, (name, function) in array_ends(self.point).items()}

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
        inside = self.inside_block(target)
        if inside is not None:
            return inside
        if pointer_text(value) is not None:
            return f"the string {said(value)}"
        if function_of(value) is not None:
            return f"the function {function_of(value)}"
        if target in self.ends:
            return self.ends[target]
        if target in self.names:
            return self.names[target]
        return f"{target}, memory that the picture does not show"

    def inside_block(self, target):
        """A place inside a shown heap block, by its cell: element 4 of the heap block …"""
        number = int(target, 16)
        for address, block in self.point["heap_blocks"].items():
            start = int(address, 16)
            if start < number < start + block["size"]:
                labelled = block_cells(self.point["heap"][address])
                label = next((label for label, cell in labelled if cell[1] == target), None)
                place = cell_said(label) if label is not None and not is_bytes(block) else \
                    f"byte {number - start}"
                return f"{place} of {'freed memory, ' if block['freed'] else ''}the heap block of " \
                       f"{block['size']} bytes from line {block['allocated_at']}"
        return None

    def cell_said(self, cell):
        """An element's or a field's value, a pointer by what it points to."""
        if cell[0] == "C_DATA" and cell[2] == "pointer" and not is_not_shown(cell):
            target = self.target(cell)
            return f"{POINTING}{target}" if target else "a null pointer"
        return said(cell)

    def pointer(self, name, value):
        if is_unset(value):
            return f"{name} is uninitialised; its memory holds {shown(value)}, a leftover"
        target = self.target(value)
        return f"{name} points to {target}" if target else f"{name} is a null pointer"

    def local(self, name, value, declared=None):
        if is_compound(value):
            paths, cells = zip(*self.leaves(value)) if len(value) > (3 if value[0] != "C_ARRAY" else 2) else ((), ())
            runs = spans(cells, self.cell_said)
            if len(runs) == 1 and len(cells) > 1:
                return f"{name} is {kind_said(value, declared)}, all {runs[0][2]}"
            parts = []
            for a, b, words in runs:
                # One that points: r.p points to counter; p[0] to p[2] point to …
                one, many = ("points to", "point to") if words.startswith(POINTING) else ("is", "are")
                words = words.removeprefix(POINTING)
                parts.append((f"{name}{paths[a]} {one}" if a == b else f"{name}{paths[a]} and {name}{paths[b]} {many}"
                              if b == a + 1 else f"{name}{paths[a]} to {name}{paths[b]} {many}") + " " + words)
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


def lost_said(point):
    """What a signal took with the program, still in its standard output's buffer."""
    if "stdout_buffered" not in point:
        return ""
    lost = point.get("stdout_lost")
    return ((f"Lost with the program, never shown: “{lost}”, the line not ended in its buffer. " if lost else "")
            + f"Into a file or a pipe, all {len(point['stdout_buffered'])} characters of its buffer are lost.")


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


def what_happens(point):
    """The step in one sentence, as the page's header says it."""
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
    frames = {frame["frame_id"]: frame for frame in drawn_frames(point)}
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
            cells = names.leaves(value)
            if entry[2] < len(cells):
                found.append(f"{entry[1]}{cells[entry[2]][0]} was set to {said(cells[entry[2]][1])}")
    for address, cells in heap.items():
        block = point["heap_blocks"].get(address)
        if block is not None and is_bytes(block):
            found.append(f"bytes {min(cells)} to {max(cells)} of the heap block were written"
                         if len(cells) > 1 else f"byte {cells[0]} of the heap block was written")
        elif block is not None:
            values = block_cells(point["heap"][address])
            found += [f"{cell_said(values[n][0])} of the heap block was set to {said(values[n][1])}"
                      for n in cells if n < len(values)]
    return ("The last step: " + ", and ".join(found) + ".") if found else ""


def block_kept(run, point, address, block):
    """A heap block's words, as the step before said them where the block and its value are the same."""
    value = point["heap"].get(address)
    kept = run.said.get(address)
    if kept is not None and kept[0] == block and kept[1] == value and kept[3] and is_plain(value) \
            and is_plain_block(block):
        return kept[2]
    words = block_said(point, address, block)
    run.said[address] = (block, value, words, value is not None and is_plain(value) and is_plain_block(block))
    return words


def cell_said(label):
    """A heap block's cell by its label: element 4, field value, element 0's value."""
    index, dot, field = label.partition(".")
    if not index.isdigit():
        return f"field {label}"
    return f"element {index}'s {field}" if dot else f"element {index}"


def block_said(point, address, block):
    if block["freed"]:
        state = "freed: its bytes are the allocator's now"
    elif not is_bytes(block):
        value = point["heap"][address]
        labels, cells = zip(*block_cells(value)) if len(value) > (2 if value[0] == "C_ARRAY" else 3) else ((), ())
        place = [f"[{label}]" if label.isdigit() else label for label in labels]
        held = f"{len(value) - 2} {block['type']}" if value[0] == "C_ARRAY" else kind_said(value, None)
        state = f"holding {held}: " + ", ".join(
            (place[a] if a == b else f"{place[a]} to {place[b]}") + f" {words}" for a, b, words in spans(cells))
    elif block["text_set"]:
        state = f"holding “{as_written(block['text'])}” and its NUL"
    else:
        state = "uninitialised"
    return f"The heap block of {block['size']} bytes from line {block['allocated_at']} is {state}."


def frame_kept(run, names, frame):
    """A frame's words, as the step before said them where the frame is the same (equal and plain)
    and has no pointer among its scalars, whose words are what it points to in this step."""
    locals_ = frame["encoded_locals"].values()
    if any(not is_compound(value) and value[2] == "pointer" for value in locals_) or \
            not all(is_plain(value) for value in locals_):
        return frame_said(names, frame)
    kept = run.said.get(("frame", frame["frame_id"]))
    if kept is not None and kept[0] == frame:
        return kept[1]
    words = frame_said(names, frame)
    run.said[("frame", frame["frame_id"])] = (frame, words)
    return words


def frame_said(names, frame):
    state = "all the run" if frame.get("globals") else \
        "running" if frame["is_highlighted"] else f"waiting in line {frame['line']}"
    values = [(names.compound if is_compound(frame["encoded_locals"][name]) else names.local)(
                  name, frame["encoded_locals"][name], frame.get("types", {}).get(name))
              for name in frame["ordered_varnames"]]
    return f"{frame['func_name']}, {state}: " + ("; ".join(values) if values else "no locals") + "."


def describe(run, index):
    """The step in words: its picture's title, a sentence, and its description, a few more."""
    point = run.points[index]
    title = f"{run.program}, step {index + 1} of {run.title_count or run.count}. " + what_happens(point)
    if line_to_mark(point) is not None:
        title += f" Line {point['line']}: {point['source'].strip()}"
    names = Names(run, point)
    sentences = [written_said(point, names)] if point.get("written") else []
    stack = point["stack_to_render"]
    for frame in [*drawn_frames(point)[:len(drawn_frames(point)) - len(stack)], *reversed(stack)]:
        sentences.append(frame_kept(run, names, frame))
        if stack and frame is stack[0] and point.get("frames_not_shown"):
            sentences.append(f"{point['frames_not_shown']} more frames, between main and those above, are not shown.")
    sentences += [block_kept(run, point, address, block) for address, block in point["heap_blocks"].items()]
    sentences.append(output_said(point))
    if lost_said(point):
        sentences.append(lost_said(point))
    if run.stdin:
        sentences.append(f"{point['stdin_read']} of {run.input_length} bytes of the input have been read.")
    return title, " ".join(s for s in sentences if s)


def as_typed(text):
    """The input as the learner typed it: its line end dropped, any other shown as ⏎."""
    return text[:-1].replace("\n", "⏎") if text.endswith("\n") else text.replace("\n", "⏎")

