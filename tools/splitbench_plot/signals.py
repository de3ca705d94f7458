"""The signals that stop the tool: the first raised as an exception where the tool can clean
up, and every later one noted and let go, so that it neither cuts short what the tool keeps
nor changes how the tool ends; all of them held back while the results are renamed into
place or a cluster's bookkeeping runs, and from the end of each run of a program until the
tool lets them through (before the next run, or once the records of the runs are written),
so that a stop costs no run that finished."""

import contextlib
import os
import signal
from types import FrameType
from collections.abc import Iterator

STOP_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


class Interrupted(Exception):
    """The tool was asked to stop by a signal."""

    def __init__(self, signum: int) -> None:
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


class _Stopping:
    """Which stop signal the tool ends on, once one came, and the pipe that the interpreter
    writes every caught signal's number to in the order they arrived, since it calls the
    handlers of signals that came together by their numbers."""

    def __init__(self) -> None:
        self.first: int | None = None
        self.arrivals: int | None = None
        self.writer = -1

    def arm(self) -> None:
        self.first = None
        if self.arrivals is None:
            self.arrivals, self.writer = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
        self._arrived()
        signal.set_wakeup_fd(self.writer, warn_on_full_buffer=False)

    def _arrived(self) -> list[int]:
        if self.arrivals is None:
            return []
        numbers = bytearray()
        with contextlib.suppress(BlockingIOError):
            while chunk := os.read(self.arrivals, 256):
                numbers += chunk
        return [number for number in numbers if number in STOP_SIGNALS]

    def begin(self, signum: int) -> int | None:
        """The signal to stop on when `signum` is the first to be handled, the one that
        arrived first; None once the tool is stopping already. From here on, every stop
        signal is let go."""
        arrived = self._arrived()
        if self.first is not None:
            return None
        self.first = arrived[0] if arrived else signum
        for number in STOP_SIGNALS:
            signal.signal(number, _let_go)
        return self.first


_STOPPING = _Stopping()


class _Hold:
    """The signal mask from before hold(), while the stop signals are held."""

    def __init__(self) -> None:
        self.mask: set[int | signal.Signals] | None = None


_HOLD = _Hold()


def _let_go(_signum: int, _frame: FrameType | None) -> None:
    """A stop signal after the first: the tool is ending already, by the first's status."""


def _stop(signum: int, _frame: FrameType | None) -> None:
    first = _STOPPING.begin(signum)
    if first is not None:
        raise Interrupted(first)


def raise_on_stop_signals() -> None:
    """Arms the stop signals: the first to arrive raises Interrupted, once. A signal the
    caller set to be ignored (nohup's SIGHUP, SIGINT of a job started in the background)
    stays ignored."""
    _STOPPING.arm()
    _HOLD.mask = None
    for signum in STOP_SIGNALS:
        if signal.getsignal(signum) is not signal.SIG_IGN:
            signal.signal(signum, _stop)


def held_until_exit() -> None:
    """From here on, stop signals wait, and die with the process: its status is decided."""
    signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)


def hold() -> None:
    """Holds the stop signals back from here until let_through(); held already, it does
    nothing. Nothing is to start a program meanwhile, since a program inherits them held."""
    if _HOLD.mask is None:
        _HOLD.mask = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)


def let_through() -> None:
    """Ends hold(): a stop signal that came meanwhile is handled now, as if it came now."""
    mask, _HOLD.mask = _HOLD.mask, None
    if mask is not None:
        signal.pthread_sigmask(signal.SIG_SETMASK, mask)


@contextlib.contextmanager
def held_back() -> Iterator[None]:
    """Delivers a stop signal only once the block has finished."""
    old_mask = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, old_mask)


@contextlib.contextmanager
def deferred() -> Iterator[None]:
    """Raises a stop signal that came during the block only once it has finished, unless
    the tool was stopping already. Unlike held_back(), the signals are caught rather than
    blocked, so that a program the block starts does not inherit them blocked and can
    still be stopped itself."""
    caught: list[int] = []

    def note(signum: int, _frame: FrameType | None) -> None:
        caught.append(signum)

    previous = {signum: signal.signal(signum, note) for signum in STOP_SIGNALS}
    try:
        yield
    finally:
        for signum, handler in previous.items():
            signal.signal(signum, handler)
    if caught:
        first = _STOPPING.begin(caught[0])
        if first is not None:
            raise Interrupted(first)
