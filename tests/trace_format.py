"""The rules of the step-trace format that learners' visualisers read (Python Tutor's, with its C
and C++ values), as a check: what a viewer that knows only that format needs to draw each point.
    python3 tests/trace_format.py TRACE.json...
prints each rule that a trace breaks and exits 1; steps-page-check calls problems() on the traces
that tools/steps writes."""
import json
import math
import sys

EVENTS = {"step_line", "call", "return", "exception"}
LAST_EVENTS = {"uncaught_exception", "instruction_limit_reached"}
POINT_FIELDS = {"line": int, "event": str, "func_name": str, "globals": dict, "ordered_globals": list,
                "stack_to_render": list, "heap": dict, "stdout": str}
FRAME_FIELDS = {"func_name": str, "frame_id": int, "unique_hash": str, "is_highlighted": bool,
                "ordered_varnames": list, "encoded_locals": dict}


def value_problems(value, where):
    """What is wrong with an encoded C or C++ value."""
    if not isinstance(value, list) or len(value) < 2 or not isinstance(value[1], str):
        return [f"{where}: {json.dumps(value)[:80]} is not [KIND, ADDRESS, …]"]
    kind = value[0]
    if kind == "C_DATA":
        if len(value) not in (4, 5) or not isinstance(value[2], str) or \
                not isinstance(value[3], (int, float, str)) or isinstance(value[3], bool):
            return [f"{where}: a C_DATA is [\"C_DATA\", ADDRESS, TYPE, VALUE]: {json.dumps(value)[:80]}"]
        if isinstance(value[3], float) and not math.isfinite(value[3]):
            return [f"{where}: {value[3]} is not a JSON number"]
        return []
    if kind == "C_ARRAY":
        return [p for n, cell in enumerate(value[2:]) for p in value_problems(cell, f"{where}[{n}]")]
    if kind == "C_STRUCT":
        if len(value) < 3 or not isinstance(value[2], str):
            return [f"{where}: a C_STRUCT is [\"C_STRUCT\", ADDRESS, TYPE, [NAME, VALUE]…]"]
        found = []
        for field in value[3:]:
            if not (isinstance(field, list) and len(field) == 2 and isinstance(field[0], str)):
                found.append(f"{where}: a struct's field is [NAME, VALUE]: {json.dumps(field)[:80]}")
            else:
                found += value_problems(field[1], f"{where}.{field[0]}")
        return found
    if kind == "C_MULTIDIMENSIONAL_ARRAY":
        if len(value) < 3 or not isinstance(value[2], list) or not all(isinstance(d, int) for d in value[2]):
            return [f"{where}: a C_MULTIDIMENSIONAL_ARRAY is [KIND, ADDRESS, [DIM…], ELEMENT…]"]
        if math.prod(value[2]) != len(value) - 3:
            return [f"{where}: dimensions {value[2]} for {len(value) - 3} elements"]
        return [p for n, cell in enumerate(value[3:]) for p in value_problems(cell, f"{where}[{n}]")]
    return [f"{where}: {kind!r} is not a kind of C value"]


def point_problems(point, where, last):
    event = point.get("event")
    if event in LAST_EVENTS:
        if not last:
            return [f"{where}: {event} stands before the last point"]
        if not isinstance(point.get("exception_msg"), str):
            return [f"{where}: {event} without its exception_msg"]
        if event == "instruction_limit_reached":
            return []
    elif event not in EVENTS:
        return [f"{where}: the event {event!r} is not one of the format's"]
    found = [f"{where}: {field} is not a {kind.__name__}" for field, kind in POINT_FIELDS.items()
             if not isinstance(point.get(field), kind) or isinstance(point.get(field), bool)]
    if found:
        return found
    if point["line"] < 1:
        found.append(f"{where}: line {point['line']}")
    found += [f"{where}: the global {name} is not in globals" for name in point["ordered_globals"]
              if name not in point["globals"]]
    hashes = set()
    for n, frame in enumerate(point["stack_to_render"]):
        at = f"{where}, frame {n}"
        wrong = [f"{at}: {field} is not a {kind.__name__}" for field, kind in FRAME_FIELDS.items()
                 if not isinstance(frame.get(field), kind) or (kind is int and isinstance(frame.get(field), bool))]
        if wrong:
            found += wrong
            continue
        if frame["unique_hash"] in hashes:
            found.append(f"{at}: unique_hash {frame['unique_hash']} stands twice")
        hashes.add(frame["unique_hash"])
        for name in frame["ordered_varnames"]:
            if name not in frame["encoded_locals"]:
                found.append(f"{at}: {name} is in ordered_varnames, not in encoded_locals")
            else:
                found += value_problems(frame["encoded_locals"][name], f"{at}, {name}")
    if sum(frame.get("is_highlighted") is True for frame in point["stack_to_render"]) > 1:
        found.append(f"{where}: more than one frame is highlighted")
    for address, value in point["heap"].items():
        found += value_problems(value, f"{where}, heap {address}")
    return found


def problems(text):
    """Each rule that the trace, the text of its file, breaks."""
    def no_constant(name):
        raise ValueError(f"{name} is not JSON")

    try:
        trace = json.loads(text, parse_constant=no_constant)
    except ValueError as error:
        return [f"not JSON: {error}"]
    if not isinstance(trace, dict) or not isinstance(trace.get("code"), str) or \
            not isinstance(trace.get("trace"), list) or not trace["trace"]:
        return ['not {"code": SOURCE, "trace": [POINT, …]} with at least one point']
    points = trace["trace"]
    found = []
    for n, point in enumerate(points):
        if not isinstance(point, dict):
            found.append(f"point {n + 1} is not an object")
        else:
            found += point_problems(point, f"point {n + 1}", n == len(points) - 1)
    if len(points) == 1 and points[0].get("event") == "instruction_limit_reached":
        found.append("the limit's point is the only one: a viewer has nothing to draw")
    return found


if __name__ == "__main__":
    failed = False
    for path in sys.argv[1:]:
        for problem in problems(open(path, encoding="utf-8").read()):
            print(f"{path}: {problem}")
            failed = True
    sys.exit(1 if failed else 0)
