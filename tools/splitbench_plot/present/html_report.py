"""One self-contained HTML page per series and per comparison.

The chart is inline SVG; there is no script and nothing is loaded from elsewhere. Every
value from outside the tool (CPU model, paths, environment, the program's own strings) is
escaped.
"""

import json
import re
from html import escape
from typing import Any
from collections.abc import Callable, Iterable, Sequence

from ..analyse.warning_checks import WarningItem
from ..console import terminal_safe
from ..results.schema import CONTEXT_FIELDS, PROGRAMS_ROW, Context, ContextField, Program
from . import tables
from .manifest import ChartOutput, Drawing, Output, utf8

STYLE = """
:root { color-scheme: light; --warn: #8a4b00; --warn-bg: #fff4e0; --line: #d0d7de; }
* { box-sizing: border-box; }
body { font: 16px/1.5 system-ui, -apple-system, "Segoe UI", sans-serif; color: #1f2328;
       margin: 0 auto; padding: 1rem; max-width: 78rem; }
h1 { font-size: 1.5rem; line-height: 1.25; margin: 0.5rem 0 1rem; overflow-wrap: anywhere; }
h2 { font-size: 1.15rem; margin: 1.75rem 0 0.5rem; border-bottom: 1px solid var(--line); }
h2, h3, dt, li { overflow-wrap: anywhere; }
.warnings { background: var(--warn-bg); border: 2px solid #f0a020; border-radius: 6px;
            padding: 0.5rem 1rem; }
.warnings h2 { color: var(--warn); border: 0; margin-top: 0.5rem; }
.warnings li { margin: 0.4rem 0; overflow-wrap: anywhere; }
.headline { font-size: 1.1rem; font-weight: 600; padding-left: 1.2rem;
             overflow-wrap: anywhere; }
.ok { background: #eef8ee; border: 1px solid #8fd18f; border-radius: 6px; padding: 0.5rem 1rem; }
code, .code { font-family: ui-monospace, "DejaVu Sans Mono", monospace; font-size: 0.9em;
              overflow-wrap: anywhere; }
.chart { margin: 0.5rem 0; }
.chart svg { display: block; width: 100%; height: auto; }
.chart .narrow { display: none; }
.scroll { overflow-x: auto; -webkit-overflow-scrolling: touch; }
table { border-collapse: collapse; font-variant-numeric: tabular-nums; font-size: 0.85rem; }
th, td { border: 1px solid var(--line); padding: 0.2rem 0.4rem; text-align: right;
         white-space: nowrap; }
th { background: #f6f8fa; white-space: normal; vertical-align: bottom; }
td.wrap { white-space: normal; min-width: 8rem; text-align: left; }
td.name { white-space: normal; }
td.text, th.text { text-align: left; }
.faster { color: #116329; font-weight: 600; }
.slower { color: #b42318; font-weight: 600; }
tr.overall td { border-top: 2px solid #8c959f; font-weight: 600; }
tr.divider td { border-top: 2px solid #8c959f; }
tr.largest td { background: #fff4e0; }
td.marked { font-weight: 700; color: #b42318; outline: 2px solid #b42318; outline-offset: -2px; }
dl { display: grid; grid-template-columns: max-content 1fr; gap: 0.2rem 1rem; }
dt { font-weight: 600; }
dd { margin: 0; overflow-wrap: anywhere; }
/* A chart is shown at most at the size it was drawn; below the width of the page's drawing
   (and its margins), its narrow drawing takes its place, at the column's width. */
@media (max-width: 62rem) {
  .chart.both .wide { display: none; }
  .chart.both .narrow { display: block; max-width: 36rem; }
}
@media (max-width: 40rem) {
  body { padding: 0.6rem; font-size: 15px; }
  table { font-size: 0.8rem; }
  th, td { padding: 0.15rem 0.25rem; }
  td.wrap { min-width: 7rem; }
  dl { grid-template-columns: 1fr; }
  dd { margin-bottom: 0.4rem; }
}
"""


def page(title: str, body: str) -> bytes:
    return utf8("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                f"<title>{escape(title)}</title>\n<style>{STYLE}</style>\n</head>\n<body>\n"
                f"{body}</body>\n</html>\n")


def inline_svg(svg: bytes | None, prefix: str = "") -> str:
    """gnuplot's SVG without its XML prolog and doctype, ready to stand inside HTML; every
    id it names and refers to begins with `prefix`, so that the drawings on one page do not
    share ids. It scales to its column, and is at most the width it was drawn at."""
    if not svg:
        return ""
    text = svg.decode("utf-8", "replace")
    start = text.find("<svg")
    text = text[start:] if start >= 0 else ""
    text = re.sub(r"<script\b.*?</script>", "", text, flags=re.S)
    if prefix:
        text = re.sub(r"""\bid=(['"])""", rf"id=\g<1>{prefix}", text)
        text = re.sub(r"""\bhref=(['"])#""", rf"href=\g<1>#{prefix}", text)
        text = re.sub(r"url\(#", f"url(#{prefix}", text)
    box = re.match(r'<svg\b[^>]*?viewBox="0 0 (\d+(?:\.\d+)?) (\d+(?:\.\d+)?)"', text)
    if box:
        text = f'<svg style="max-width: {box[1]}px"' + text[len("<svg"):]
    return text


def chart_section(chart: ChartOutput[Any], drawing: Drawing) -> str:
    """The chart's part of its page: its heading, what it shows, and the picture: drawn at
    the page's width, and narrow for a phone's screen, which the style sheet picks from."""
    heading = f"<h2>{escape(chart.heading)}</h2>\n" if chart.heading else ""
    wide = inline_svg(chart.svg(drawing), f"{chart.stem}-wide-")
    if not wide:
        return heading + chart.intro + "<p>No chart: gnuplot could not draw it.</p>\n"
    narrow = inline_svg(chart.narrow_svg(drawing), f"{chart.stem}-narrow-")
    if not narrow:
        return heading + chart.intro + f'<div class="chart"><div class="wide">{wide}</div></div>\n'
    return (heading + chart.intro + f'<div class="chart both"><div class="wide">{wide}</div>'
            f'<div class="narrow">{narrow}</div></div>\n')


def warnings_section(warnings: Sequence[WarningItem], none_text: str) -> str:
    if not warnings:
        return f'<p class="ok">{escape(none_text)}</p>\n'
    items = "".join(f"<li><strong>{escape(w.code)}</strong>: {escape(w.text)}</li>\n"
                    for w in warnings)
    return (f'<section class="warnings"><h2>Warnings ({len(warnings)})</h2>\n'
            f"<ul>\n{items}</ul></section>\n")


def _value_of(row: Any, column: str) -> Any:
    return row[column] if isinstance(row, dict) else getattr(row, column)


def _heading(column: str) -> str:
    """A column's name, which may break after each _ so that a narrow column can hold it."""
    return "_<wbr>".join(escape(part) for part in column.split("_"))


def table(columns: Sequence[str], rows: Iterable[Any], text_columns: Sequence[str] = (),
          row_class: Callable[[Any], str] | None = None, first: Sequence[str] = (),
          wrapped: Sequence[str] = (), names: Sequence[str] = (),
          marked: Callable[[Any, str], bool] | None = None) -> str:
    """A table of the rows' columns; on the page the columns in `first` lead, in that order,
    so that the ones a reader looks for stay in view on a narrow screen, the text of those
    in `wrapped` breaks into lines, and a name of those in `names` breaks after its hyphens
    where the table is short of room. A cell that `marked` picks stands out."""
    columns = [c for c in first if c in columns] + [c for c in columns if c not in first]

    def css_of(column: str, row: Any = None) -> str:
        kinds = ("text" if column in text_columns else "") + (
            " wrap" if column in wrapped else "") + (
            " name" if column in names else "") + (
            " marked" if row is not None and marked is not None and marked(row, column) else "")
        return f' class="{kinds.strip()}"' if kinds.strip() else ""

    head = "".join(f"<th{css_of(c)}>{_heading(c)}</th>" for c in columns)
    body = []
    for row in rows:
        css = f' class="{escape(row_class(row))}"' if row_class and row_class(row) else ""
        cells = "".join(f"<td{css_of(c, row)}>{escape(tables.cell(_value_of(row, c)))}</td>"
                        for c in columns)
        body.append(f"<tr{css}>{cells}</tr>\n")
    return (f'<div class="scroll"><table>\n<thead><tr>{head}</tr></thead>\n<tbody>\n'
            f"{''.join(body)}</tbody></table></div>\n")


def _shown(value: Any) -> str:
    if value is None:
        return "not known"
    if isinstance(value, bool):
        return "yes" if value else "no"
    if isinstance(value, dict):
        return ", ".join(f"{k}={v}" for k, v in value.items()) or "none"
    if isinstance(value, list):
        return " ".join(str(v) for v in value)
    return str(value)


def _rows(context: Context, shown: Sequence[ContextField]) -> list[tuple[str, str]]:
    rows = []
    for one in shown:
        value = getattr(context, one.name)
        rows.append((one.label or one.name, one.absent if value is None else _shown(value)))
    return rows


def kept_text(value: Any) -> str:
    """A field a newer tool wrote: a list or an object as compact JSON, since its nesting
    is not known; control characters escaped, as on a terminal."""
    if isinstance(value, (list, dict)):
        return terminal_safe(json.dumps(value, ensure_ascii=False, separators=(", ", ": ")))
    return terminal_safe(_shown(value))


def definitions(items: Sequence[tuple[str, str]]) -> str:
    return "<dl>\n" + "".join(f"<dt>{escape(name)}</dt><dd>{escape(value)}</dd>\n"
                              for name, value in items) + "</dl>\n"


def kept_list(kept: dict[str, Any]) -> str:
    """The fields of a record that a newer tool wrote, set apart from this tool's own, so
    that none can pass for one of them."""
    if not kept:
        return ""
    return ("<p>Written by a newer splitbench-plot, which this one does not know:</p>\n"
            + definitions([(terminal_safe(name), kept_text(value))
                           for name, value in kept.items()]))


def context_list(context: Context, programs: Sequence[Program]) -> str:
    """The machine's context by the rows of its table, the programs among them at
    PROGRAMS_ROW, then apart the fields a newer tool wrote, under their own names."""
    shown = sorted((one for one in CONTEXT_FIELDS if one.label), key=lambda one: one.row)
    items = _rows(context, [one for one in shown if one.row < PROGRAMS_ROW])
    for program in programs:
        named = f" {program.label}" if program.label else ""
        items += [(f"program{named}", program.path), ("sha256", program.sha256),
                  ("build ID", _shown(program.build_id)), ("compiler", _shown(program.compiler))]
        if program.interpreter:
            items.append(("interpreter (a script)", program.interpreter))
        if program.cpus:
            items.append(("CPUs given (--cpus)", program.cpus))
        if program.environment:
            items.append(("environment given (--env)", _shown(program.environment)))
    items += _rows(context, [one for one in shown if one.row >= PROGRAMS_ROW])
    return definitions(items) + kept_list(context.unknown)


def links(outputs: Sequence[Output[Any]], own: str) -> str:
    """Links to every other file the folder holds, with what each is."""
    items = [f'<li><a href="{escape(o.name)}">{escape(o.name)}</a>: {escape(o.caption)}</li>'
             for o in outputs if o.name != own]
    return "<h2>Files</h2>\n<ul>\n" + "\n".join(items) + "\n</ul>\n"
