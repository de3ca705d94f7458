"""The signals that stop the tool: raised as an exception where the tool can clean up, and
held back while the results are renamed into place or a cluster's bookkeeping runs."""

import contextlib
import signal
from types import FrameType
from collections.abc import Iterator

STOP_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


class Interrupted(Exception):
    """The tool was asked to stop by a signal."""

    def __init__(self, signum: int) -> None:
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


def raise_on_stop_signals() -> None:
    def handler(signum: int, _frame: FrameType | None) -> None:
        raise Interrupted(signum)

    for signum in STOP_SIGNALS:
        signal.signal(signum, handler)


def held_until_exit() -> None:
    """From here on, stop signals wait, and die with the process: its status is decided."""
    signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)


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
    """Raises a stop signal that came during the block only once it has finished. Unlike
    held_back(), the signals are caught rather than blocked, so that a program the block
    starts does not inherit them blocked and can still be stopped itself."""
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
        raise Interrupted(caught[0])
