"""The grammar of one splitbench-probe round (JSON Lines): anything off the grammar of the
probe's manual page is refused, naming the line. Each pass is read into its results record
and checked as a saved round is, so that its figures can be true."""

import re
from dataclasses import dataclass
from typing import Any, NamedTuple
from collections.abc import Sequence

from ..limits import ELEMENT_COUNT
from ..number_reader import NumberError, json_value
from ..results.probe import (COUNT_LISTS, Point, ProbePass, ProbeRound, check_lists, check_pass,
                             counts_list, measured_points, schedules_list)
from ..results.schema import Noise, SchemaError, from_json
from ..stages import PROBE_BASELINE, PROBE_BY_KEY

MAX_ROUND = 2**31 - 1
MAX_LINE = 256 * 1024  # characters; 4096 workers take about 90,000
MAX_LINES = 100_000
MAX_OUTPUT = 64 * 1024 * 1024  # characters of a whole round
QUOTE_LIMIT = 200  # characters of the probe's own output that a message may quote

SETTINGS_KEYS = ("kind", "version", "round", "elements") + COUNT_LISTS + ("schedules",)
PASS_KEYS = ("kind", "threads", "schedule", "micros", "speedup", "workers")
LIMIT_KEYS = PASS_KEYS + ("alone_micros", "slowest_micros", "factor", "capacity_micros",
                          "capacity")
VERSION = re.compile(r"\d+\.\d+\.\d+")


class ProbeReportError(Exception):
    """A round that does not follow the probe's grammar, or whose figures cannot be true."""


@dataclass(frozen=True)
class ProbeSettings:
    version: str
    round: int
    threads: tuple[int, ...]
    teams: tuple[int, ...]
    limit: tuple[int, ...]
    schedules: tuple[str, ...]


class ProbeOutput(NamedTuple):
    """One round as the probe wrote it: its settings, and the round's record, whose noise
    whoever ran the probe fills in."""
    settings: ProbeSettings
    round: ProbeRound


def excerpt(text: str, limit: int = QUOTE_LIMIT) -> str:
    """The probe's own text, quoted and cut to a length that fits in one message."""
    if len(text) > limit:
        return repr(text[:limit]) + f" (cut at {limit} of {len(text)} characters)"
    return repr(text)


def expected_order(settings: ProbeSettings) -> list[Point]:
    """(kind, threads, schedule) of every pass after the baseline, in the order the probe
    runs them in this round: threads, then per team each schedule, then limit, rotated."""
    points = measured_points({name: getattr(settings, name) for name in COUNT_LISTS},
                             settings.schedules)
    if not points:
        return points
    shift = (settings.round - 1) % len(points)
    return points[shift:] + points[:shift]


class _Lines:
    """The round's lines, read one object at a time; every error names its line."""

    def __init__(self, text: str) -> None:
        if len(text) > MAX_OUTPUT:
            raise ProbeReportError(f"the output has {len(text)} characters, more than "
                                   f"{MAX_OUTPUT}")
        if text and not text.endswith("\n"):
            raise ProbeReportError("the output ends in the middle of a line: "
                                   + excerpt(text.rsplit("\n", 1)[-1]))
        self.lines = text.split("\n")[:-1] if text else []
        if len(self.lines) > MAX_LINES:
            raise ProbeReportError(f"the output has {len(self.lines)} lines, "
                                   f"more than the {MAX_LINES} a round can have")
        self.number = 0

    def fail(self, why: str) -> ProbeReportError:
        line = self.lines[self.number - 1]
        return ProbeReportError(f"line {self.number}: {why}: {excerpt(line)}")

    def next_object(self, what: str, keys: Sequence[str]) -> dict[str, Any]:
        if self.number >= len(self.lines):
            raise ProbeReportError(f"the output ends after line {self.number}: expected {what}")
        self.number += 1
        line = self.lines[self.number - 1]
        if len(line) > MAX_LINE:
            raise ProbeReportError(f"line {self.number}: {len(line)} characters, more than "
                                   f"{MAX_LINE}")
        if any(c in line for c in " \t\r"):
            raise self.fail(f"expected {what} without spaces")
        try:
            pairs = json_value(line, object_pairs_hook=lambda p: p)
        except NumberError as error:
            raise self.fail(f"expected {what}: {error}") from None
        except ValueError:
            raise self.fail(f"expected {what} as one JSON object") from None
        if type(pairs) is not list or tuple(k for k, _ in pairs) != tuple(keys):
            raise self.fail(f"expected {what} with the keys {', '.join(keys)} in that order")
        return dict(pairs)


def _settings(lines: _Lines, version: str | None) -> ProbeSettings:
    fields = lines.next_object("the settings", SETTINGS_KEYS)
    if fields["kind"] != "settings":
        raise lines.fail("expected the settings first")
    if type(fields["version"]) is not str or not VERSION.fullmatch(fields["version"]):
        raise lines.fail("expected a version such as 1.0.0")
    if version is not None and fields["version"] != version:
        raise lines.fail(f"expected version {version}")
    if type(fields["round"]) is not int or not 1 <= fields["round"] <= MAX_ROUND:
        raise lines.fail(f"expected a round of 1 to {MAX_ROUND}")
    if fields["elements"] != ELEMENT_COUNT or type(fields["elements"]) is not int:
        raise lines.fail(f"expected {ELEMENT_COUNT} elements")
    try:
        counts = {name: counts_list(fields[name], name) for name in COUNT_LISTS}
        schedules = schedules_list(fields["schedules"], "schedules")
        check_lists(counts, schedules, "")
    except SchemaError as error:
        raise lines.fail(str(error)) from None
    return ProbeSettings(fields["version"], fields["round"], tuple(counts["threads"]),
                         tuple(counts["teams"]), tuple(counts["limit"]), tuple(schedules))


def _pass(lines: _Lines, point: Point, baseline: int) -> ProbePass:
    """The next line as the pass of this point, checked as a saved pass is."""
    kind, threads, schedule = point
    probe_kind = PROBE_BY_KEY[kind]
    what = "the baseline" if probe_kind.reference else f"the {kind} pass of {threads}"
    fields = lines.next_object(what, LIMIT_KEYS if probe_kind.copies else PASS_KEYS)
    if (fields["kind"], fields["threads"], fields["schedule"]) != point \
            or type(fields["threads"]) is not int:
        raise lines.fail(f"expected {what}" + (f" under {schedule}" if schedule else "")
                         + " next")
    try:
        one = from_json(ProbePass, dict(dict.fromkeys(LIMIT_KEYS), **fields), "")
        check_pass(one, baseline, "")
    except SchemaError as error:
        raise lines.fail(str(error)) from None
    # The probe writes a speedup of exactly 1 as an integer; results.json holds doubles.
    one.speedup = _optional_float(one.speedup)
    one.factor = _optional_float(one.factor)
    one.capacity = _optional_float(one.capacity)
    return one


def _optional_float(value: Any) -> float | None:
    return None if value is None else float(value)


def parse_probe_round(text: str, version: str | None = None) -> ProbeOutput:
    """Parses one whole round as the probe wrote it on standard output; raises
    ProbeReportError naming the first line off the grammar. With `version`, the settings
    must name that version."""
    lines = _Lines(text)
    settings = _settings(lines, version)
    baseline = _pass(lines, (PROBE_BASELINE.key, 1, None), 0)
    passes = [baseline] + [_pass(lines, point, baseline.micros)
                           for point in expected_order(settings)]
    if lines.number != len(lines.lines):
        lines.number += 1
        raise lines.fail("expected the round to end")
    return ProbeOutput(settings, ProbeRound(settings.round, passes, Noise(None, None, None)))
