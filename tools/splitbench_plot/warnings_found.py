"""Warnings about what the machine did to the figures, each with what to do about it.

Each text's first sentence says what was seen; the chart's footnote shows only that.
"""

NOISY_SPREAD = 0.10
STEAL_SHARE = 0.02
OTHER_BUSY_CPUS = 0.5
LOAD_AVERAGE = 1.0
SUPERLINEAR = 1.10

# What the rest of the machine did during a run: (code, noise field, limit, text).
NOISE = (
    ("steal", "steal_share", STEAL_SHARE,
     lambda share, where: f"The hypervisor took {share:.1%} of the CPU time during {where}. "
                          f"Stolen time stretches passes at random, most of all the "
                          f"many-thread ones; run on a dedicated or less crowded virtual "
                          f"machine."),
    ("busy", "other_busy_cpus", OTHER_BUSY_CPUS,
     lambda cpus, where: f"Other processes kept {cpus:.2g} CPUs busy on average during "
                         f"{where}. They compete with the passes' threads and pull the "
                         f"speedups down; stop them or run when the machine is idle (see "
                         f"top)."),
)


def _stage_name(stage, threads):
    return f"{threads} std::threads" if stage == "threads" else f"an OpenMP team of {threads}"


def _cpus(value):
    return f"{value:g} CPU" + ("" if value == 1 else "s")


def ranges(numbers):
    """'3-8, 12' for [3, 4, 5, 6, 7, 8, 12]."""
    numbers, parts, start = sorted(numbers), [], None
    for index, number in enumerate(numbers):
        if start is None:
            start = number
        if index + 1 == len(numbers) or numbers[index + 1] != number + 1:
            parts.append(str(start) if start == number else f"{start}-{number}")
            start = None
    return ", ".join(parts)


def _series_label(results, run):
    label = results["series"][run["series"]]["label"]
    return f"run {run['index']}" + (f" of {label}" if label else "")


def find_warnings(results, rows):
    context, runs = results["context"], results["runs"]
    effective = context["effective_cpus"]
    found = []

    def warn(code, text):
        found.append({"code": code, "text": text})

    over = sorted({row["threads"] for row in rows if row["threads"] > effective})
    if over:
        counts = (f"Thread counts {ranges(over)} exceed" if len(over) > 1
                  else f"Thread count {over[0]} exceeds")
        warn("oversubscribed",
             f"{counts} the {_cpus(effective)} this tool may use. "
             f"Their threads share CPUs, so their speedup cannot pass {effective:g} and their "
             f"efficiency is taken against {_cpus(effective)}; to measure them, run where "
             f"{max(over)} CPUs are free (see nproc and the cgroup's CPU quota).")

    noisy = [(row, (row["max_speedup"] - row["min_speedup"]) / row["median_speedup"])
             for row in rows if row["runs"] >= 3 and row["median_speedup"] > 0]
    noisy = [item for item in noisy if item[1] > NOISY_SPREAD]
    if noisy:
        row, spread = max(noisy, key=lambda item: item[1])
        warn("noisy",
             f"The speedup of {_stage_name(row['stage'], row['threads'])} spread over "
             f"{spread:.0%} of its median ({row['min_speedup']:.3g} to {row['max_speedup']:.3g}"
             f" in {row['runs']} runs), and {len(noisy)} of the points spread over "
             f"{NOISY_SPREAD:.0%}. Single runs are not to be trusted there: read the median "
             f"and its confidence bounds, run more times (-n, --precision), or quiet the "
             f"machine.")

    def worst(field):
        seen = [(run, run["noise"][field]) for run in runs if run["noise"][field] is not None]
        return max(seen, key=lambda item: item[1], default=(None, None))

    for code, field, limit, text in NOISE:
        run, value = worst(field)
        if run is not None and value > limit:
            warn(code, text(value, _series_label(results, run)))

    if context["governor"] is not None and context["governor"] != "performance":
        warn("governor",
             f"The CPU frequency governor is '{context['governor']}', not 'performance'. The "
             f"clock may change between and within passes, which bends the curve; set it with "
             f"'cpupower frequency-set -g performance' where you may.")

    load = context["load_average"]
    if load and load[0] > LOAD_AVERAGE:
        warn("load",
             f"The 1-minute load average was {load[0]:g} when the series began. Something was "
             f"already running, and may have taken CPUs from the passes; wait for the machine "
             f"to settle, or check top, before trusting the figures.")

    superlinear = [row for row in rows if row["median_speedup"] > SUPERLINEAR * row["threads"]]
    if superlinear:
        row = max(superlinear, key=lambda r: r["median_speedup"] / r["threads"])
        warn("superlinear",
             f"The median speedup of {_stage_name(row['stage'], row['threads'])} is "
             f"{row['median_speedup']:.3g}, more than its thread count allows. The work cannot "
             f"scale past its threads, so the clock changed: frequency boost for the one-thread "
             f"baseline, or a changing governor; fix the frequency and run again.")

    invalid = [run for run in runs if not run["valid"]]
    if invalid:
        names = ", ".join(_series_label(results, run) for run in invalid)
        warn("clock",
             f"{len(invalid)} run(s) had a pass that took no time or less ({names}). The wall "
             f"clock was set back during a pass, or a pass was too short to time; those runs "
             f"are kept in results.json with valid false and left out of every summary and "
             f"chart. Keep the clock from being stepped while measuring (NTP slews it).")
    return found


def short_text(warning, limit=110):
    """The first sentence of a warning, for the chart's footnote."""
    sentence = warning["text"].split(". ", 1)[0].rstrip(".")
    if len(sentence) > limit:
        sentence = sentence[:limit - 1] + "…"
    return f"{warning['code']}: {sentence}"
