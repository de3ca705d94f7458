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


def options_items(options: RunOptions) -> list[tuple[str, str]]:
    return [(one.metadata["label"], _shown(getattr(options, one.name), one.metadata["absent"],
                                           one.metadata["empty"]))
            for one in fields(RunOptions) if one.metadata.get("label")]


def options_section(options: RunOptions | None) -> str:
    """The page's section of run options; nothing for results saved without them."""
    if options is None:
        return ""
    return ("<h2>Run options</h2>\n" + definitions(options_items(options))
            + kept_list(options.unknown))
