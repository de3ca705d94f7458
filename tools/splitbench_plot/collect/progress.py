"""`run 3/40 (OMP_NUM_THREADS=4): 0:28 elapsed, about 6:10 left`: where a measurement is, on
standard error."""

import sys
import time
from typing import TextIO

from ..console import one_line


def _clock(seconds: float) -> str:
    whole = int(round(seconds))
    hours, rest = divmod(whole, 3600)
    return (f"{hours}:{rest // 60:02d}:{rest % 60:02d}" if hours
            else f"{rest // 60}:{rest % 60:02d}")


def run_name(number: int, total: int, label: str) -> str:
    return f"run {number}/{total}" + (f" ({label})" if label else "")


class Progress:
    """One line updated in place on a terminal, one line per run otherwise; nothing with
    `quiet`."""

    def __init__(self, quiet: bool = False, stream: TextIO | None = None) -> None:
        self.quiet = quiet
        self.stream = stream or sys.stderr
        self.started: float | None = None  # from the first run shown: not the set-up before
        try:
            self.in_place = self.stream.isatty()
        except (OSError, ValueError):
            self.in_place = False
        self.shown = False

    def _write(self, text: str) -> None:
        try:
            self.stream.write(text)
            self.stream.flush()
        except (OSError, ValueError):
            pass

    def show(self, number: int, total: int, label: str, at_most: bool = False,
             overall: tuple[int, int] | None = None) -> None:
        """The run's line; `overall`, the run's place among every run of the measurement
        where `number` counts one program's runs only, is what the time left comes from."""
        if self.quiet:
            return
        if self.started is None:
            self.started = time.monotonic()
        elapsed = time.monotonic() - self.started
        line = f"{run_name(number, total, label)}: {_clock(elapsed)} elapsed"
        place, whole = overall or (number, total)
        if place > 1:
            left = elapsed / (place - 1) * (whole - place + 1)
            line += f", {'at most ' if at_most else ''}about {_clock(left)} left"
        self._write("\r\033[K" + one_line(line) if self.in_place else one_line(line) + "\n")
        self.shown = True

    def say(self, line: str) -> None:
        """A line of its own, such as a warm-up run's, outside the count of runs."""
        if not self.quiet:
            self._write("\r\033[K" + one_line(line) if self.in_place else one_line(line) + "\n")
            self.shown = True

    def done(self) -> None:
        if self.in_place and self.shown:
            self._write("\r\033[K")
