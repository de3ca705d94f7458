"""Compares saved results with a base: a change per stage and thread count, and a verdict.

A verdict needs both a significant difference (two-sided Mann-Whitney U test on the
per-run speedups, p < 0.05) and a change at least as large as the threshold; with fewer
than 3 runs on either side nothing is concluded.
"""

import re
import statistics
from pathlib import Path

from scipy.stats import mannwhitneyu

from . import chart, output_dir, results_file, summary, tables, views
from .console import print_stdout, say

SIGNIFICANCE = 0.05
MIN_RUNS = 3
COLUMNS = ["result", "stage", "threads", "base_median", "median", "change", "p_value",
           "verdict"]
DEFAULT_OUT = "splitbench-compare"


def verdict(base, other, threshold):
    """(change in percent, p-value, verdict) of one stage and thread count."""
    base_median, median = statistics.median(base), statistics.median(other)
    change = (median / base_median - 1) * 100 if base_median else float("nan")
    if len(base) < MIN_RUNS or len(other) < MIN_RUNS:
        return change, None, "too few runs"
    p_value = float(mannwhitneyu(other, base, alternative="two-sided").pvalue)
    if p_value < SIGNIFICANCE and abs(change) >= threshold:
        return change, p_value, "faster" if change > 0 else "slower"
    return change, p_value, "no change"


def names_of(directories):
    """Each result's folder name, or its path where two folders share a name."""
    names = [Path(d).resolve().name or str(d) for d in directories]
    return [str(d) if names.count(n) > 1 else n for d, n in zip(directories, names)]


def compare_rows(base, others, names, threshold):
    base_samples = summary.speedup_samples(base["runs"])
    rows = []
    for name, other in zip(names, others):
        other_samples = summary.speedup_samples(other["runs"])
        for key in sorted(base_samples, key=summary.stage_order):
            if key not in other_samples:
                continue
            change, p_value, word = verdict(base_samples[key], other_samples[key], threshold)
            rows.append({"result": name, "stage": key[0], "threads": key[1],
                         "base_median": statistics.median(base_samples[key]),
                         "median": statistics.median(other_samples[key]),
                         "change": change, "p_value": "" if p_value is None else p_value,
                         "verdict": word})
    return rows


def _omp_settings(results):
    labels = [s["label"] for s in results["series"]]
    return (tuple(sorted(results["context"]["omp_environment"].items())), tuple(labels))


def context_warnings(names, loaded):
    found = []
    base_name, base = names[0], loaded[0]
    for name, other in zip(names[1:], loaded[1:]):
        a, b = base["context"], other["context"]
        differences = []
        if a["cpu_model"] != b["cpu_model"]:
            differences.append(f"CPU model ({a['cpu_model']} against {b['cpu_model']})")
        if a["effective_cpus"] != b["effective_cpus"]:
            differences.append(f"effective CPUs ({a['effective_cpus']:g} against "
                               f"{b['effective_cpus']:g})")
        if _omp_settings(base) != _omp_settings(other):
            differences.append("OpenMP settings (environment or team series)")
        if differences:
            found.append({"code": "unfair", "text":
                          f"{name} and the base {base_name} differ in {'; '.join(differences)}. "
                          f"A change can come from that difference rather than from the "
                          f"program; compare results from the same machine and settings."})
        if a["program"]["sha256"] == b["program"]["sha256"]:
            found.append({"code": "same_program", "text":
                          f"{name} ran the same program as the base {base_name} (same "
                          f"sha256): any change is the machine's noise or its settings, not "
                          f"the build."})
    return found


def for_reading(rows):
    """The rows with the change as a signed percentage and the p-value cut to 3 digits."""
    return [dict(r, change=f"{r['change']:+.2f}%",
                 p_value="" if r["p_value"] == "" else f"{r['p_value']:.3g}") for r in rows]


def compare_csv(rows):
    return tables.csv_text(COLUMNS, [[tables.cell(r[c]) if c != "change"
                                       else f"{r['change']:.4g}" for c in COLUMNS]
                                      for r in rows])


def short_compiler(context):
    """'GCC 12.2.0' or 'clang 14.0.6' from a binary's .comment strings; the last one names
    the compiler of the program's own code, the first that of the C runtime's."""
    text = (context["program"]["compiler"] or "").split(";")[-1].strip()
    if not text:
        return "compiler unknown"
    match = re.search(r"(GCC|clang)\b.*?(\d+(?:\.\d+)+)\S*$", text)
    return f"{match[1]} {match[2]}" if match else text


def comparison_chart(names, loaded):
    curves = []
    for index, (name, results) in enumerate(zip(names, loaded)):
        context = results["context"]
        label = (f"{name} ({context['cpu_model'] or 'unknown CPU'}, "
                 f"{context['usable_cpus']} CPUs, {short_compiler(context)})")
        for curve in chart.stage_curves(results, name=label):
            curve.shift = 0.08 * index
            curve.color = chart.COLORS[(2 * index + (curve.stage == "openmp")) % len(chart.COLORS)]
            curves.append(curve)
    return chart.Chart("splitbench: " + " vs ".join(names),
                       [f"base {names[0]}; bars min-max over the runs"],
                       loaded[0]["context"]["effective_cpus"], curves)


def run(arguments):
    """--compare BASE OTHER...: returns the exit status."""
    directories = arguments.compare
    loaded = [results_file.load(d) for d in directories]
    names = names_of(directories)
    rows = compare_rows(loaded[0], loaded[1:], names[1:], arguments.threshold)
    warnings = context_warnings(names, loaded)
    target = Path(arguments.out_dir or DEFAULT_OUT)
    output_dir.prepare(target)

    page = {"names": names, "contexts": [r["context"] for r in loaded],
            "rows": for_reading(rows),
            "columns": COLUMNS, "warnings": warnings, "threshold": arguments.threshold}
    chart_error = views.write_comparison(page, compare_csv(rows),
                                         comparison_chart(names, loaded), target)

    stdout_error = print_stdout(tables.markdown(COLUMNS, for_reading(rows)) + "\n")
    for warning in warnings:
        say(f"warning: {warning['text']}")
    if not rows:
        say("the results share no stage and thread count: nothing to compare")
    if chart_error is not None:
        say(f"{chart_error}; compare.csv and compare.html are in {target}")
    else:
        say(f"wrote {target}/compare.html, compare.csv, compare.png and compare.svg")
    if stdout_error is not None:
        say(stdout_error)
    if chart_error or stdout_error:
        return 1
    if arguments.fail_on_slower and any(r["verdict"] == "slower" for r in rows):
        return 3
    return 0
