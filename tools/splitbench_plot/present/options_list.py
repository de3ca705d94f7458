"""The options a run was measured with, as its page lists them: each option's label and
words for a missing value come from its field in the results' record."""

from dataclasses import fields
from typing import Any

from ..analyse.warning_checks import ranges
from ..results.schema import RunOptions
from .html_report import definitions, kept_list


def _shown(value: Any, absent: str, empty: str) -> str:
    if value is None:
        return absent
    if isinstance(value, list):
        return ranges(value) if value else empty
    if isinstance(value, float):
        return f"{value:g}"
    return str(value)


def _applies(name: str, options: RunOptions, programs: int) -> bool:
    """Whether an option says something of this run: the probe's schedules only of the
    probe's rounds, the warm-up runs only of the program's, the most runs only beside
    --precision, the threshold only of a comparison of several programs."""
    return {"schedule": options.explain is not None, "warmup": options.explain is None,
            "max_runs": options.precision is not None,
            "threshold": programs > 1}.get(name, True)


def options_items(options: RunOptions, programs: int = 1) -> list[tuple[str, str]]:
    return [(one.metadata["label"], _shown(getattr(options, one.name), one.metadata["absent"],
                                           one.metadata["empty"]))
            for one in fields(RunOptions)
            if one.metadata.get("label") and _applies(one.name, options, programs)]


def options_section(options: RunOptions | None, programs: int = 1) -> str:
    """The page's section of run options; nothing for results saved without them."""
    if options is None:
        return ""
    return ("<h2>Run options</h2>\n" + definitions(options_items(options, programs))
            + kept_list(options.unknown))
