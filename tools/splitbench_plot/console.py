"""The tool's own messages on standard error and its tables on standard output.

Text that reaches a terminal may come from a results file or a program's output, so every
control character but newline and tab is shown as an escape, and so is every control of
the text's direction (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069): nothing
read from outside can move the cursor, set the window title, split one message into two
lines or show its words in another order than they are.
"""

import io
import os
import re
import sys

_CONTROL = re.compile(r"[\x00-\x08\x0b-\x1f\x7f-\x9f\udc80-\udcff"  # with a path's odd bytes
                      r"\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]")
_LINE_BREAKS = re.compile(r"[\n\r\u2028\u2029\x85]")


def _escape(match: "re.Match[str]") -> str:
    code = ord(match[0])
    if 0xdc80 <= code <= 0xdcff or code <= 0xff:
        return f"\\x{code & 0xff:02x}"
    return f"\\u{code:04x}"


def terminal_safe(text: str) -> str:
    """`text` with control characters other than newline and tab escaped."""
    return _CONTROL.sub(_escape, text)


def one_line(text: str) -> str:
    """`text` made safe for a terminal and kept on one line."""
    return terminal_safe(_LINE_BREAKS.sub(" ", str(text)))


def open_standard_streams() -> None:
    """Makes sure standard input, output and error are open, and that no character the
    locale cannot encode ends the tool.

    A stream closed by the caller (`2>&-`) would otherwise hand its number to the next
    file the tool opens, and messages would land in a results file.
    """
    for number in (0, 1, 2):
        try:
            os.fstat(number)
        except OSError:
            opened = os.open(os.devnull, os.O_RDWR)
            if opened != number:
                os.dup2(opened, number)
                os.close(opened)
    for name, number in (("stdout", 1), ("stderr", 2)):
        stream = getattr(sys, name)
        if stream is None:
            stream = io.TextIOWrapper(io.FileIO(number, "w", closefd=False),
                                      line_buffering=True)
            setattr(sys, name, stream)
        if isinstance(stream, io.TextIOWrapper):
            stream.reconfigure(errors="backslashreplace")


def say(message: str) -> None:
    """One line `splitbench-plot: ...` on standard error."""
    try:
        sys.stderr.write(f"splitbench-plot: {one_line(message)}\n")
        sys.stderr.flush()
    except (OSError, ValueError):
        pass


def print_stdout(text: str) -> str | None:
    """Prints to standard output; returns None, or the message to give when it failed."""
    try:
        sys.stdout.write(terminal_safe(text))
        sys.stdout.flush()
        return None
    except (OSError, ValueError) as error:
        # Nothing more can go there; keep the interpreter's own flush at exit quiet.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
        reason = getattr(error, "strerror", None) or error
        return f"cannot write to standard output: {reason}"
