"""Draws the steps of a trace (tools/steps_record.py writes it; docs/steps.md describes it): each
step as an SVG picture with its words for a screen reader (tools/step-pictures), and a whole run
as one page that needs nothing from elsewhere (tools/steps). Each step is laid out
(tools/steps_layout.py), written as SVG (tools/steps_svg.py) with its words (tools/steps_words.py),
and the page (tools/steps_page.py) holds them all."""
import gc
import zlib

import steps_layout
import steps_page
import steps_svg
import steps_words
from steps_bounds import LIMIT
from steps_trace import drawn_points, input_bytes, input_fields, leaves


class Run:
    """What the whole run gives each of its steps, worked out once: so that drawing a page takes
    as long as its steps, not as their square."""

    def __init__(self, trace):
        self.trace, self.program, self.stdin = trace, trace["program"], trace["stdin"]
        self.points = drawn_points(trace)
        self.count = len(self.points)
        self.input = input_bytes(trace)
        self.input_length = len(self.input)
        self.width = steps_layout.figure_width(trace)
        self.scalars = {}  # id of a compound value of the trace -> its scalars, which a step asks for often
        self.kept = {}  # a frame's or a heap block's place -> what was laid out there last, to be drawn again
        self.said = {}  # a local's name or a heap block's address -> its value and words, the step before's

    def leaves(self, value):
        """The scalars of a compound value of the trace (the trace holds it, so its id is its own)."""
        found = self.scalars.get(id(value))
        if found is None:
            found = self.scalars[id(value)] = leaves(value)
        return found


def picture(run, index, styled=True):
    shapes, height = steps_layout.picture(run, index)
    title, description = steps_words.describe(run, index)
    return steps_svg.document(shapes, run.width, height, index + 1, title, description, styled)


def svg(trace, index):
    """The picture of a step, as an SVG document."""
    return picture(Run(trace), index)


def page(trace):
    """The page of a run, as HTML."""
    run = Run(trace)
    return steps_page.page(run, [picture(run, index, styled=False) for index in range(run.count)])


def kept(text):
    """A picture as the drawing keeps it till the page is written: compressed, a tenth of its size."""
    return zlib.compress(text.encode(), 1)


class Drawing:
    """A run's pictures drawn as the recorder makes its points, beside it (its gdb takes one core,
    the drawing another), so that the page is ready soon after the run has ended. Until the end,
    which gives the count of steps, COUNT stands for it in each picture's title; and a picture is
    drawn again where a later step's heap block makes the figure wider. The title comes first in a
    picture, before any text of the program's, so that COUNT is put in where it first stands."""

    COUNT = "\0"

    def __init__(self, program, data):
        self.run = Run({"program": program, **input_fields(data), "trace": []})
        self.run.count = self.COUNT
        self.pictures = []

    def add(self, point):
        if point["event"] == LIMIT:
            return
        run = self.run
        run.points.append(point)
        # The points are kept till the page is written: out of the collector's sight, so that its
        # rounds do not go through the whole trace again and again as it grows.
        gc.freeze()
        width = steps_layout.figure_width({"trace": [point]})
        if width > run.width:
            run.width = width
            self.pictures = [kept(picture(run, index, styled=False)) for index in range(len(self.pictures))]
        self.pictures.append(kept(picture(run, len(run.points) - 1, styled=False)))

    def page(self, trace):
        """The page, once the run has ended and its trace is whole: the points drawn are its first."""
        run = Run(trace)
        pictures = self.pictures[: run.count] if run.width == self.run.width else []
        pictures += [kept(picture(run, index, styled=False)) for index in range(len(pictures), run.count)]
        return steps_page.page(run, Kept(pictures, self.COUNT, str(run.count)))


class Kept:
    """Pictures kept compressed, each unpacked where the page asks for it (its packs, a slice at a
    time), the count of steps put in for COUNT."""

    def __init__(self, pictures, placeholder, count):
        self.pictures, self.placeholder, self.count = pictures, placeholder, count

    def __len__(self):
        return len(self.pictures)

    def __getitem__(self, chosen):
        return [zlib.decompress(data).decode().replace(self.placeholder, self.count, 1) for data in self.pictures[chosen]]
