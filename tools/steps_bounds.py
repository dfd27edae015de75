"""The bounds of a run of tools/steps and the words of its trace: each stated here alone, and read
by the recorder, the drawer, the tests and the tool that writes the documents' sentences on them.
No gdb here, so that anything may import it.

A learner's edit may loop for ever, recurse without end, allocate or print without end: each
bound keeps a run's time, its memory and its page within what a learner's machine takes."""

# A run: cut at whichever it reaches first.
STEPS = 2000  # points of the trace
SECONDS = 60  # of the run in gdb

# What each step holds.
FRAMES = 8  # main and the newest ones
HEAP_BLOCKS = 16  # those that the shown locals and globals reach, through the blocks too, then the
# newest; of them in all, HEAP_CELLS cells
HEAP_CELLS = 128
ELEMENTS = 32  # the first ones of an array, a heap block or a vector
CELLS = 256  # of the locals of a step in all, whatever their types: an array of structs its first
# elements that fit, and a local past them not shown
OUTPUT_CHARACTERS = 8000  # the last ones of each output stream
TEXT_CHARACTERS = 80  # of a std::string or a string that a pointer points to

# A run's page, at most, whatever the run within the bounds above: tools/steps_page.py packs its
# pictures (the page of 2000 steps of 500 heap blocks would be 35 MB of markup).
PAGE_BYTES = 20_000_000
# And the peak memory of a run of tools/steps, its largest process's, which bench/run measures.
RUN_BYTES = 500_000_000

# Derived: how much memory is read of each.
BLOCK_BYTES = ELEMENTS * 8  # of a heap block, read and followed
LOCAL_BYTES = ELEMENTS * 16  # of a local, read and followed

# The trace's own words for a value that holds none of the program's, as Python Tutor's format has
# them, and the events beyond a step.
UNINITIALISED = "<UNINITIALIZED>"
UNALLOCATED = "<UNALLOCATED>"
NOT_SHOWN = "not shown"
LIMIT = "instruction_limit_reached"
CRASH = "uncaught_exception"


def sentences():
    """The bounds as docs/steps.md states them, which tools/documents writes there."""
    return (f"Each run is recorded for at most {STEPS} steps and {SECONDS} seconds, then cut, the page saying "
            f'"Step limit reached" and why. A line that loops on itself (`while (1) x++;`) is a step for each '
            f"pass, as gdb would take a whole loop for one step. A call that does not return in time is "
            f"interrupted. Each step holds at most `main` and the {FRAMES - 1} newest frames (how many between "
            f"are not shown is said), the heap blocks that the shown variables point into, then those "
            f"that these blocks point into (a list, a tree), then the newest, {HEAP_BLOCKS} in all and of them "
            f"{HEAP_CELLS} cells, the first {ELEMENTS} elements of an array, a vector or a heap block, and of the locals "
            f"{CELLS} cells in all (an array of structs shows the first elements that fit, a local past them is "
            f"not shown), the first "
            f"{TEXT_CHARACTERS} characters of a `std::string` or of a string that a pointer points to, and the "
            f"last {OUTPUT_CHARACTERS} characters of "
            f"each output stream: so that the trace and the page grow with the steps, not with what the program "
            f"holds. And the page, its pictures packed, is at most {PAGE_BYTES / 1_000_000:g} MB.")
