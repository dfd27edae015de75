"""A run of tools/steps: its input, the name of its page and trace, and the runs that the documents
picture, which a comment above each picture names:
    <!-- steps: PROGRAM [INPUT...] | STEP -->
This is the one reader of those comments and the one rule for those names: tools/steps,
tools/step-pictures, CMake (the tests, and the .zip's pages) and the tests ask it.
    python3 tools/steps_runs.py DOCUMENT...
prints each run that the documents picture, once, in the order that they first name it, a line
each: the name of its files (without .html or .json), the program and the input's words, each after
one blank. A line that begins "<!-- steps:" and is not such a comment, or whose input holds ; [ or ]
(which CMake's lists would read otherwise), is refused: one line on standard error that names the
document and the line, and status 1."""
import collections
import hashlib
import os
import re
import sys

COMMENT = re.compile(r"<!-- steps: ([\w-]+)((?: [^|;\[\]]*?)?) \| (.+?) -->")
Comment = collections.namedtuple("Comment", "number program words step")  # number: the line's, from 1


class Refused(SystemExit):
    """A line that is not such a comment: uncaught, it is said and ends the program, status 1."""


def input_bytes(words):
    """The program's input: the words, joined by blanks, and a line end; nothing without words."""
    return b" ".join(os.fsencode(word) for word in words) + b"\n" if words else b""


def file_name(program, words):
    """The name of the page and the trace, without the extension: PROGRAM-WORD-WORD… where that
    names this input alone, else the words made readable, cut, and a hash of the input."""
    readable = "-".join([program] + [re.sub(r"[^A-Za-z0-9_+.-]", "_", word) for word in words])
    # A name that ends in - and 8 hexadecimal digits is one with a hash, whatever its words.
    if (all(re.fullmatch(r"[A-Za-z0-9_+.]*", word) for word in words) and len(readable) <= 60
            and not re.search(r"-[0-9a-f]{8}$", readable)):
        return readable
    return readable[:60] + "-" + hashlib.sha256(input_bytes(words)).hexdigest()[:8]


def comments(document):
    """The document's comments that name a run, in order."""
    found = []
    for number, line in enumerate(open(document, encoding="utf-8").read().split("\n"), 1):
        if not line.startswith("<!-- steps:"):
            continue
        comment = COMMENT.fullmatch(line.rstrip())
        if comment is None:
            raise Refused(f"{document}, line {number}: not a comment <!-- steps: PROGRAM [INPUT...] | STEP --> "
                          f"whose input holds no ; [ or ]: {line}")
        found.append(Comment(number, comment.group(1), tuple(comment.group(2).split()), comment.group(3).strip()))
    return found


def runs(documents):
    """Each run (PROGRAM, WORDS) that the documents picture, once."""
    return list(dict.fromkeys((comment.program, comment.words) for document in documents
                              for comment in comments(document)))


if __name__ == "__main__":
    if not sys.argv[1:] or sys.argv[1].startswith("-"):
        sys.exit(__doc__)
    try:
        for program, words in runs(sys.argv[1:]):
            print(" ".join((file_name(program, words), program) + words))
    except OSError as failure:
        sys.exit(f"steps_runs.py: {failure.filename}: {failure.strerror}")
