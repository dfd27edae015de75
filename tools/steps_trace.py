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


def is_compound(value):
    return value[0] in ("C_ARRAY", "C_MULTIDIMENSIONAL_ARRAY", "C_STRUCT")


def leaves(value, path=""):
    """A compound value's scalars in their order, each with its path: [2], [1][2], .px."""
    if value[0] == "C_ARRAY":
        for n, cell in enumerate(value[2:]):
            yield from leaves(cell, f"{path}[{n}]")
    elif value[0] == "C_MULTIDIMENSIONAL_ARRAY":
        dimensions = value[2]
        for n, cell in enumerate(value[3:]):
            index, rest = [], n
            for size in reversed(dimensions):
                index.insert(0, rest % size)
                rest //= size
            yield from leaves(cell, path + "".join(f"[{k}]" for k in index))
    elif value[0] == "C_STRUCT":
        for name, field in value[3:]:
            yield from leaves(field, f"{path}.{name}")
    else:
        yield path, value


def is_bytes(block):
    """Whether a heap block holds bytes (a char's block, or one whose type is not known), not elements."""
    return block.get("type", "char") == "char"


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
