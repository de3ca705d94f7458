"""The options a run was measured with, as its page lists them."""

from html import escape

from ..analyse.warning_checks import ranges
from ..results.schema import RunOptions


def options_items(options: RunOptions) -> list[tuple[str, str]]:
    items = [("runs (-n)", str(options.runs)),
             ("time limit of a run (--timeout)", f"{options.timeout:g} s")]
    if options.precision is None:
        items.append(("precision (--precision)", "none: exactly -n runs"))
    else:
        items += [("precision (--precision)", f"+-{options.precision:g}% of each median"),
                  ("most runs (--max-runs)", str(options.max_runs))]
    if options.teams:
        items.append(("OpenMP teams (--teams)", ranges(options.teams)))
    if options.explain is not None:
        items += [("thread counts (--explain)",
                   ranges(options.explain) if options.explain
                   else "1 to the effective CPUs"),
                  ("OpenMP schedules (--schedule)", options.schedule or "static")]
    return items


def options_section(options: RunOptions | None) -> str:
    """The page's section of run options; nothing for results saved without them."""
    if options is None:
        return ""
    return ("<h2>Run options</h2>\n<dl>\n"
            + "".join(f"<dt>{escape(name)}</dt><dd>{escape(value)}</dd>\n"
                      for name, value in options_items(options)) + "</dl>\n")
