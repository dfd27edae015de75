# Loaded inside gdb by tools/steps_record.py: what the program's memory holds, and what it has
# written to its output and read of its input. Each is read as it grows: the output files from
# where the last stop left them, the C library's streams at the addresses found once.
import codecs
import contextlib
import os
import re

import gdb

from steps_bounds import OUTPUT_CHARACTERS, TEXT_CHARACTERS
from steps_wine import SERVER_CHATTER

PAGE = 4096  # what is read at once while the program stands still: the unit that memory is mapped in


class Memory:
    def __init__(self, inferior):
        self.inferior = inferior
        self.pages = None  # while the program stands still: each page read, by its address, or None

    @contextlib.contextmanager
    def still(self):
        """While the program stands still, at a stop: each page that a read asks for read once."""
        self.pages = {}
        try:
            yield
        finally:
            self.pages = None

    def read(self, address, size):
        if self.pages is None or not 0 < size <= PAGE:
            return self.read_now(address, size)
        first = address - address % PAGE
        data = self.page(first)
        if address + size > first + PAGE and data is not None:
            following = self.page(first + PAGE)
            data = None if following is None else data + following
        if data is None:  # unreadable as pages, as at the end of what is mapped
            return self.read_now(address, size)
        return data[address - first: address - first + size]

    def page(self, address):
        if address not in self.pages:
            self.pages[address] = self.read_now(address, PAGE)
        return self.pages[address]

    def read_now(self, address, size):
        try:
            return bytes(self.inferior.read_memory(address, size))
        except (gdb.MemoryError, gdb.error, OverflowError, ValueError):
            return None

    def c_string(self, address):
        """The string at address, up to its NUL or TEXT_CHARACTERS characters, or None."""
        data = b""
        while len(data) < TEXT_CHARACTERS * 4:
            piece = self.read(address + len(data), 16)
            if piece is None:
                return None if not data else data.decode("utf-8", "backslashreplace")[:TEXT_CHARACTERS]
            if b"\0" in piece:
                return (data + piece.split(b"\0")[0]).decode("utf-8", "backslashreplace")[:TEXT_CHARACTERS]
            data += piece
        return data.decode("utf-8", "backslashreplace")[:TEXT_CHARACTERS]


# GNU libc's FILE begins with an int of flags and then its buffer's pointers, each a pointer wide,
# in this order: its layout is part of the library's ABI, which a program that never names the
# stream (printf alone) declares nothing of.
GLIBC_FILE = ("_IO_read_ptr", "_IO_read_end", "_IO_read_base", "_IO_write_base", "_IO_write_ptr")


class Stream:
    """A C library stream (stdin, stdout): where its buffer's pointers are, found once, by the
    program's own declaration of it, else by GNU libc's ABI; on Windows, where the C library's
    streams are not glibc's, only by the program's declaration, and otherwise none."""

    def __init__(self, memory, name, fields, remote):
        self.memory, self.offsets = memory, None
        try:
            self.size = gdb.lookup_type("char").pointer().sizeof
            self.order = "big" if "big endian" in gdb.execute("show endian", to_string=True) else "little"
        except (gdb.error, RuntimeError):
            return
        try:
            stream = gdb.parse_and_eval(name).dereference()
            self.address = int(stream.address)
            kind = stream.type.strip_typedefs()
            self.offsets = {field.name: field.bitpos // 8 for field in kind.fields() if field.name in fields}
            return
        except (gdb.error, RuntimeError, AttributeError):
            self.offsets = None
        if remote:
            return
        try:
            self.address = int(gdb.parse_and_eval(f"*(char **) &{name}"))
        except (gdb.error, RuntimeError):
            return
        self.offsets = {field: self.size * (n + 1) for n, field in enumerate(GLIBC_FILE) if field in fields}

    def pointers(self, *names):
        """The stream's buffer pointers, or None."""
        if not self.offsets or any(name not in self.offsets for name in names):
            return None
        found = []
        for name in names:
            data = self.memory.read(self.address + self.offsets[name], self.size)
            if data is None:
                return None
            found.append(int.from_bytes(data, self.order))
        return found


class Output:
    """A stream of the program's output as the terminal would show it: what has reached its file,
    read as it grows, and what the C library still holds in the stream's buffer."""

    def __init__(self, path, memory, stream=None, chatter=False):
        self.path, self.memory, self.stream, self.chatter = path, memory, stream, chatter
        self.file, self.decoder = None, codecs.getincrementaldecoder("utf-8")("replace")
        self.text, self.partial = "", b""  # what is decoded, and a line not ended yet, not decoded

    def grow(self):
        if self.file is None:
            try:
                self.file = open(self.path, "rb", buffering=0)  # a read each, where a buffered one makes three
            except OSError:
                return
        new = b""
        while piece := self.file.read(1 << 16):
            new += piece
        if not new:
            return
        if self.chatter:  # the program's lines alone, without gdbserver's and Wine's
            lines = (self.partial + new).split(b"\n")
            self.partial = lines.pop()
            new = b"".join(line + b"\n" for line in lines if not SERVER_CHATTER.match(line + b"\n"))
        self.text += self.decoder.decode(new)

    def so_far(self, pending):
        """All the text so far, with what waits in the buffer where pending."""
        self.grow()
        tail = self.decoder.getstate()[0]
        if self.chatter and self.partial and not SERVER_CHATTER.match(self.partial):
            tail += self.partial
        if pending and self.stream is not None:
            pointers = self.stream.pointers("_IO_write_base", "_IO_write_ptr")
            if pointers and pointers[0] and pointers[1] > pointers[0]:
                tail += self.memory.read(pointers[0], pointers[1] - pointers[0]) or b""
        return self.text + tail.decode("utf-8", "replace") if tail else self.text

    def close(self):
        if self.file is not None:
            self.file.close()


class Outputs:
    """Standard output and standard error: each one's text, its last characters where it is long,
    and where each one's new text stands in the output as the terminal shows it."""

    def __init__(self, folder, memory, remote):
        self.streams = {"stdout": Output(os.path.join(folder, "stdout"), memory, Stream(memory, "stdout", (
                            "_IO_write_base", "_IO_write_ptr"), remote)),
                        "stderr": Output(os.path.join(folder, "stderr"), memory, chatter=remote)}
        self.interleaving = []  # [stream, how far], in the order that the program wrote them
        self.said = None  # the texts and the fields made of them, the last time

    def fields(self, pending, ended_by_signal=False):
        texts = {name: stream.so_far(pending and name == "stdout") for name, stream in self.streams.items()}
        if self.said is not None and self.said[0] == (texts, ended_by_signal):
            return self.said[1]  # as the last stop had them
        key = dict(texts), ended_by_signal
        fields = {}
        if ended_by_signal:
            fields = self.lost(texts)
        fields["interleaving"] = self.interleave(texts)
        for name, text in texts.items():
            fields[name] = text[-OUTPUT_CHARACTERS:]
            if len(text) > OUTPUT_CHARACTERS:
                fields[f"{name}_from"] = len(text) - OUTPUT_CHARACTERS
        self.said = key, fields
        return fields

    def lost(self, texts):
        """Where a signal ends the program: what its standard output's buffer still held goes with
        it, all of it where the output is a file or a pipe; a terminal has been given each line as
        it ended, and loses the line not ended. texts: standard output's becomes the terminal's."""
        written = self.streams["stdout"].so_far(False)
        buffered = texts["stdout"][len(written):]
        if not buffered:
            return {}
        ended = buffered.rfind("\n") + 1
        texts["stdout"] = written + buffered[:ended]
        return {"stdout_buffered": buffered[-OUTPUT_CHARACTERS:],
                **({"stdout_lost": buffered[ended:][-OUTPUT_CHARACTERS:]} if buffered[ended:] else {})}

    def interleave(self, texts):
        """After what was there at the last stop, standard output's first where a step wrote to both."""
        for stream in ("stdout", "stderr"):
            done = max([end for name, end in self.interleaving if name == stream] + [0])
            if len(texts[stream]) > done:
                if self.interleaving and self.interleaving[-1][0] == stream:
                    self.interleaving[-1] = [stream, len(texts[stream])]
                else:
                    self.interleaving.append([stream, len(texts[stream])])
        # Only the last pieces, where the streams take turns more often than a picture shows.
        return [list(entry) for entry in self.interleaving[-100:]]

    def close(self):
        for stream in self.streams.values():
            stream.close()


class Input:
    """How many bytes of the input the program has taken: those that the C library has read from
    the file, less those in its buffer that it has not handed out yet."""

    def __init__(self, inferior, memory, input_bytes, remote):
        self.inferior, self.length = inferior, len(input_bytes)
        self.stream = Stream(memory, "stdin", ("_IO_read_ptr", "_IO_read_end"), remote) if input_bytes else None

    def read(self):
        if self.stream is None:
            return 0
        try:
            with open(f"/proc/{self.inferior.pid}/fdinfo/0") as fdinfo:
                position = int(re.search(r"pos:\s*(\d+)", fdinfo.read()).group(1))
        except (OSError, AttributeError):
            return 0
        pointers = self.stream.pointers("_IO_read_ptr", "_IO_read_end")
        if pointers and pointers[0]:
            position -= pointers[1] - pointers[0]
        return max(0, min(position, self.length))
