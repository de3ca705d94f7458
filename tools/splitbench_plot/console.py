"""The tool's own messages on standard error and its tables on standard output."""

import os
import sys


def say(message):
    """One line `splitbench-plot: ...` on standard error."""
    try:
        print(f"splitbench-plot: {message}", file=sys.stderr, flush=True)
    except OSError:
        pass


def print_stdout(text):
    """Prints to standard output; returns None, or the message to give when it failed."""
    try:
        sys.stdout.write(text)
        sys.stdout.flush()
        return None
    except OSError as error:
        # Nothing more can go there; keep the interpreter's own flush at exit quiet.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
        return f"cannot write to standard output: {error.strerror or error}"
