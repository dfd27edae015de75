"""Draws the steps of a trace (tools/steps_record.py writes it; docs/steps.md describes it): each
step as an SVG picture with its words for a screen reader (tools/step-pictures), and a whole run
as one page that needs nothing from elsewhere (tools/steps). Each step is laid out
(tools/steps_layout.py), written as SVG (tools/steps_svg.py) with its words (tools/steps_words.py),
and the page (tools/steps_page.py) holds them all."""
import gc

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
        self.title_count = None  # what stands for the count in each picture's title, where not the count

    def leaves(self, value):
        """The scalars of a compound value of the trace (the trace holds it, so its id is its own)."""
        found = self.scalars.get(id(value))
        if found is None:
            found = self.scalars[id(value)] = leaves(value)
        return found


def picture(run, index, styled=True):
    """A step's picture: a document's (styled), its panes below the frames; or a page's, which
    styles it, its panes above them."""
    shapes, height = steps_layout.picture(run, index, panes_first=not styled)
    title, description = steps_words.describe(run, index)
    return steps_svg.document(shapes, run.width, height, index + 1, title, description, styled)


def svg(trace, index):
    """The picture of a step, as an SVG document."""
    return picture(Run(trace), index)


def page(trace):
    """The page of a run, as HTML."""
    run = Run(trace)
    run.title_count = steps_page.COUNT
    pictures = [picture(run, index, styled=False) for index in range(run.count)]
    return steps_page.page(run, [steps_page.pack(pictures[first: first + steps_page.PACK])
                                 for first in range(0, run.count, steps_page.PACK)])


class Drawing:
    """A run's pictures drawn as the recorder makes its points, beside it (its gdb takes one core,
    the drawing another), and packed as each pack's steps are drawn, so that the page is ready as
    soon as the run has ended. A pack is made again where a later step's heap block makes the
    figure wider, which draws each picture again."""

    def __init__(self, program, data):
        self.run = Run({"program": program, **input_fields(data), "trace": []})
        self.run.title_count = steps_page.COUNT
        self.packs, self.pictures = [], []  # those packed, and those of the pack under way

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
            drawn = [picture(run, index, styled=False) for index in range(len(run.points) - 1)]
            self.packs = [steps_page.pack(drawn[first: first + steps_page.PACK])
                          for first in range(0, len(drawn) - len(drawn) % steps_page.PACK, steps_page.PACK)]
            self.pictures = drawn[len(self.packs) * steps_page.PACK:]
        self.pictures.append(picture(run, len(run.points) - 1, styled=False))
        if len(self.pictures) == steps_page.PACK:
            self.packs.append(steps_page.pack(self.pictures))
            self.pictures = []

    def page(self, trace):
        """The page, once the run has ended and its trace is whole: the points drawn are its first."""
        run = Run(trace)
        run.title_count = steps_page.COUNT
        drawn = len(self.packs) * steps_page.PACK + len(self.pictures)
        if run.width != self.run.width or drawn != run.count:
            return page(trace)
        return steps_page.page(run, self.packs + ([steps_page.pack(self.pictures)] if self.pictures else []))
