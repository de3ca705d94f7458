"""One self-contained HTML page per series and per comparison.

The chart is inline SVG; there is no script and nothing is loaded from elsewhere. Every
value from outside the tool (CPU model, paths, environment, the program's own strings) is
escaped.
"""

import re
from html import escape

from . import tables
from .warnings_found import ranges

STYLE = """
:root { color-scheme: light; --warn: #8a4b00; --warn-bg: #fff4e0; --line: #d0d7de; }
* { box-sizing: border-box; }
body { font: 16px/1.5 system-ui, -apple-system, "Segoe UI", sans-serif; color: #1f2328;
       margin: 0 auto; padding: 1rem; max-width: 62rem; }
h1 { font-size: 1.5rem; line-height: 1.25; margin: 0.5rem 0 1rem; overflow-wrap: anywhere; }
h2 { font-size: 1.15rem; margin: 1.75rem 0 0.5rem; border-bottom: 1px solid var(--line); }
.warnings { background: var(--warn-bg); border: 2px solid #f0a020; border-radius: 6px;
            padding: 0.5rem 1rem; }
.warnings h2 { color: var(--warn); border: 0; margin-top: 0.5rem; }
.warnings li { margin: 0.4rem 0; }
.ok { background: #eef8ee; border: 1px solid #8fd18f; border-radius: 6px; padding: 0.5rem 1rem; }
code, .code { font-family: ui-monospace, "DejaVu Sans Mono", monospace; font-size: 0.9em;
              overflow-wrap: anywhere; }
.chart { overflow-x: auto; }
.chart svg { width: 100%; min-width: 560px; height: auto; display: block; }
.scroll { overflow-x: auto; -webkit-overflow-scrolling: touch; }
table { border-collapse: collapse; font-variant-numeric: tabular-nums; font-size: 0.92rem; }
th, td { border: 1px solid var(--line); padding: 0.25rem 0.5rem; text-align: right;
         white-space: nowrap; }
th { background: #f6f8fa; }
td.text, th.text { text-align: left; }
.faster { color: #116329; font-weight: 600; }
.slower { color: #b42318; font-weight: 600; }
dl { display: grid; grid-template-columns: max-content 1fr; gap: 0.2rem 1rem; }
dt { font-weight: 600; }
dd { margin: 0; overflow-wrap: anywhere; }
@media (max-width: 40rem) {
  body { padding: 0.6rem; font-size: 15px; }
  dl { grid-template-columns: 1fr; }
  dd { margin-bottom: 0.4rem; }
}
"""


def _page(title, body):
    return ("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            f"<title>{escape(title)}</title>\n<style>{STYLE}</style>\n</head>\n<body>\n"
            f"{body}</body>\n</html>\n")


def inline_svg(svg):
    """gnuplot's SVG without its XML prolog and doctype, ready to stand inside HTML."""
    if not svg:
        return "<p>No chart: gnuplot could not draw it.</p>\n"
    start = svg.find("<svg")
    svg = svg[start:] if start >= 0 else ""
    svg = re.sub(r"<script\b.*?</script>", "", svg, flags=re.S)
    return f'<div class="chart">{svg}</div>\n'


STEADY = "No warnings: the machine looked steady while these figures were taken."
FAIR = ("No warnings: the results come from the same CPU model, number of CPUs and OpenMP "
        "settings, and from different programs.")


def warnings_section(warnings, none_text=STEADY):
    if not warnings:
        return f'<p class="ok">{escape(none_text)}</p>\n'
    items = "".join(f"<li><strong>{escape(w['code'])}</strong>: {escape(w['text'])}</li>\n"
                    for w in warnings)
    return (f'<section class="warnings"><h2>Warnings ({len(warnings)})</h2>\n'
            f"<ul>\n{items}</ul></section>\n")


def table(columns, rows, text_columns=(), row_class=None):
    head = "".join(f'<th class="text">{escape(c)}</th>' if c in text_columns
                   else f"<th>{escape(c)}</th>" for c in columns)
    body = []
    for row in rows:
        css = f' class="{escape(row_class(row))}"' if row_class and row_class(row) else ""
        cells = "".join(f'<td class="text">{escape(tables.cell(row[c]))}</td>'
                        if c in text_columns else f"<td>{escape(tables.cell(row[c]))}</td>"
                        for c in columns)
        body.append(f"<tr{css}>{cells}</tr>\n")
    return (f'<div class="scroll"><table>\n<thead><tr>{head}</tr></thead>\n<tbody>\n'
            f"{''.join(body)}</tbody></table></div>\n")


def _value(value):
    if value is None:
        return "not known"
    if isinstance(value, bool):
        return "yes" if value else "no"
    if isinstance(value, dict):
        return ", ".join(f"{k}={v}" for k, v in value.items()) or "none"
    if isinstance(value, list):
        return " ".join(str(v) for v in value)
    return str(value)


def context_list(context):
    program = context["program"]
    items = [
        ("CPU", context["cpu_model"]), ("logical CPUs", context["logical_cpus"]),
        ("usable CPUs", context["usable_cpus"]),
        ("CPU quota", context["cpu_quota"] or "none (unlimited, or not readable)"),
        ("effective CPUs", context["effective_cpus"]), ("SMT active", context["smt_active"]),
        ("governor", context["governor"]), ("boost", context["boost"]),
        ("kernel", context["kernel"]), ("load average at start", context["load_average"]),
        ("OpenMP environment", context["omp_environment"]),
        ("program", program["path"]), ("sha256", program["sha256"]),
        ("compiler", program["compiler"]), ("tool version", context["tool_version"]),
        ("started (UTC)", context["started"]),
    ]
    return "<dl>\n" + "".join(f"<dt>{escape(name)}</dt><dd>{escape(_value(value))}</dd>\n"
                              for name, value in items) + "</dl>\n"


def links(names):
    return "<p>Files: " + " · ".join(f'<a href="{escape(n)}">{escape(n)}</a>' for n in names) \
        + "</p>\n"


def series_page(results, svg):
    context = results["context"]
    title = f"splitbench speedup on {context['cpu_model'] or 'an unknown CPU'}"
    valid = sum(run["valid"] for run in results["runs"])
    teams = [int(s["environment"]["OMP_NUM_THREADS"]) for s in results["series"]
             if "OMP_NUM_THREADS" in s["environment"]]
    series = (f"one per OpenMP team, teams {ranges(teams)} (OMP_NUM_THREADS)" if teams
              else "one, with the inherited environment")
    body = f"<h1>{escape(title)}</h1>\n"
    body += (f"<p>{valid} valid runs of {len(results['runs'])}; series: {escape(series)}; "
             f"started {escape(context['started'])}.</p>\n")
    if results.get("stopped"):
        body += f"<p>Stopped: {escape(results['stopped'])}.</p>\n"
    body += warnings_section(results["warnings"])
    body += "<h2>Speedup</h2>\n" + inline_svg(svg)
    body += "<h2>Summary</h2>\n" + table(tables.TABLE_COLUMNS, results["summary"], ("stage",))
    body += ("<p>Efficiency is the median speedup over min(threads, effective CPUs). ci_low and "
             "ci_high bound the median at confidence ci_level (order statistics).</p>\n")
    body += "<h2>Scaling model</h2>\n<ul>\n" + "".join(
        f"<li>{escape(line)}</li>\n" for line in tables.model_lines(results)) + "</ul>\n"
    body += "<h2>Machine</h2>\n" + context_list(context)
    body += links(["results.json", "runs.csv", "summary.csv", "speedup.png", "speedup.svg"])
    return _page(title, body)


def compare_page(comparison, svg):
    """comparison: names, contexts, rows, warnings (as compare.py builds it)."""
    title = "splitbench comparison: " + " vs ".join(comparison["names"])
    body = f"<h1>{escape(title)}</h1>\n"
    body += (f"<p>Base: <code>{escape(comparison['names'][0])}</code>. A verdict needs p &lt; "
             f"0.05 (two-sided Mann–Whitney U test on the per-run speedups) and a change of at "
             f"least {comparison['threshold']:g}%.</p>\n")
    body += warnings_section(comparison["warnings"], FAIR)
    body += "<h2>Speedup</h2>\n" + inline_svg(svg)
    body += "<h2>Changes against the base</h2>\n"
    body += table(comparison["columns"], comparison["rows"], ("result", "stage", "verdict"),
                  row_class=lambda row: row["verdict"] if row["verdict"] in
                  ("faster", "slower") else "")
    for name, context in zip(comparison["names"], comparison["contexts"]):
        body += f"<h2>Machine of {escape(name)}</h2>\n" + context_list(context)
    body += links(["compare.csv", "compare.png", "compare.svg"])
    return _page(title, body)
