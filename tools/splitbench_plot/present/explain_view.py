"""The views of an explain folder: the probe's rounds as the speedup chart with the
equal-block limit and the machine's capacity, the loss table, its bars and the timelines of
single passes."""

from html import escape
from pathlib import Path
from typing import Any, ClassVar

from ..analyse.explain import Explained, explain, point_rows
from ..analyse.loss import LossRow
from ..analyse.probe_checks import Findings, above_capacity
from ..analyse.timeline import median_pass
from ..analyse.warning_checks import ranges
from ..results.probe import run_under
from ..results.results_file import NAME as RESULTS_NAME
from ..results.results_file import to_text
from ..number_text import figure
from ..results.schema import Results
from ..stages import BY_KEY, CAPACITY_KEY, PARALLEL, PROBE_KINDS, PROBE_LIMIT
from . import html_report, tables
from .chart import COLORS, FOOTNOTE_SENTENCE, Chart, Curve, ideal_line, render
from .explain_charts import TimelinePanel, draw_loss, draw_timelines, stage_title
from .headline_figures import headline_list, largest_loss, largest_loss_line, speedup_lines
from .manifest import ChartOutput, Drawing, Output, text
from .options_list import options_section
from .series_view import STEADY

LOSS_COLUMNS = ["stage", "schedule", "threads", "rounds", "ideal", "capacity", "limit",
                "measured", "machine", "equal_split", "shortfall", "start", "imbalance",
                "other"]
WORKER_COLUMNS = ["round", "kind", "threads", "schedule", "micros", "speedup", "worker",
                  "first", "last"]
LIMIT_COLOR = "#2ca02c"
CAPACITY_COLOR = "#17becf"
MARK_COLOR = "#000000"
TIMELINE_THREADS = 4  # beside the largest count, the timelines show this one


def loss_line(row: LossRow) -> dict[str, Any]:
    """A row of the loss table as the CSV file, the page and the printed table give it."""
    split = row.split
    line: dict[str, Any] = {"stage": row.stage, "schedule": row.schedule or "",
                            "threads": row.threads, "rounds": row.rounds, "ideal": row.ideal,
                            "measured": row.measured}
    for name in ("capacity", "limit", "machine", "equal_split", "shortfall", "start",
                 "imbalance", "other"):
        value = getattr(split, name) if split else None
        line[name] = "" if value is None else value
    return line


def for_reading(line: dict[str, Any]) -> dict[str, str]:
    """Speedup points to three decimals, as the printed table and the page give them."""
    return {key: (figure(value, ".3f") if isinstance(value, float)
                  else str(value)) for key, value in line.items()}


def for_file(line: dict[str, Any]) -> list[str]:
    return [figure(line[c], ".6g") if isinstance(line[c], float) else str(line[c])
            for c in LOSS_COLUMNS]


class ExplainView:
    outputs: ClassVar[tuple[Output[Any], ...]] = ()  # filled in below, once the writers exist
    charts: ClassVar[tuple[ChartOutput[Any], ...]] = ()

    def __init__(self, results: Results) -> None:
        self.results = results
        self.explained: Explained = explain(results)

    @property
    def title(self) -> str:
        return (f"splitbench-probe: where the speedup went on "
                f"{self.results.context.cpu_model or 'an unknown CPU'}")

    def footnote(self) -> str:
        context, probe = self.results.context, self.explained.probe
        counts = sorted(set(probe.threads) | set(probe.teams) | set(probe.limit))
        return (f"{len(probe.rounds)} rounds of splitbench-probe "
                f"{context.probe_version or ''}; thread counts: {ranges(counts)}; "
                f"usable CPUs: {context.effective_cpus:g}; {context.started[:10]}")

    def curves(self) -> list[Curve]:
        """The std::thread curve, an OpenMP curve per schedule, and the machine's limit:
        medians with their 95% intervals (min-max below 6 rounds)."""
        curves = []
        schedules = self.explained.schedules
        several = len(schedules) > 1
        for index, (name, _, analysis) in enumerate(schedules):
            for key in PARALLEL:
                stage = BY_KEY[key]
                if index > 0 and not stage.team:
                    continue  # the std::thread curve once, a team's per schedule
                points = [(r.threads, r.median_speedup, r.ci_low, r.ci_high)
                          for r in analysis.summary if r.stage == key]
                if not points:
                    continue
                title = stage.title(name)
                color = stage.color if not stage.team or not several else \
                    COLORS[(1 + 2 * index) % len(COLORS)]
                curves.append(Curve(f"{title} (median, interval)", points, color,
                                    stage.point_type + 2 * index, stage.shift * (1 + index),
                                    stage=key))
        marked = self.marks(curves)
        limits = [(r.threads, r.median_speedup, r.ci_low, r.ci_high)
                  for r in self.explained.limits]
        if limits:
            curves.append(Curve("equal-block limit: t copies, each its own block (median, "
                                "interval)", limits, LIMIT_COLOR, 5, -0.12,
                                stage=PROBE_LIMIT.key, dash=3))
        capacities = [(r.threads, r.median_speedup, r.ci_low, r.ci_high)
                      for r in self.explained.capacities]
        if capacities:
            curves.append(Curve("capacity: t copies taking chunks from one counter (median, "
                                "interval)", capacities, CAPACITY_COLOR, 13, -0.2,
                                stage=CAPACITY_KEY, dash=2))
        return curves + marked

    def marks(self, curves: list[Curve]) -> list[Curve]:
        """A ring around every point whose interval lies wholly above the capacity's."""
        explained = self.explained
        above = above_capacity(Findings(explained.probe, explained.loss, explained.capacities,
                                        point_rows(explained.schedules)))
        marked: list[Curve] = []
        for schedule, row, _ in above:
            stage = BY_KEY[row.stage]
            title = stage.title(schedule if stage.team else None)
            curve = next(c for c in curves if c.stage == row.stage
                         and c.title.startswith(title + " ("))
            marked.append(Curve("" if marked else "above the capacity by more than its "
                                "interval", [(row.threads, row.median_speedup,
                                              row.median_speedup, row.median_speedup)],
                                MARK_COLOR, 6, curve.shift, lines=False, stage=row.stage,
                                width=2))
        return marked

    def chart(self) -> Chart:
        notes = [self.footnote()] + [w.first_sentence(FOOTNOTE_SENTENCE)
                                     for w in self.explained.warnings]
        return Chart(self.title, notes, ideal_line(self.results.context.effective_cpus),
                     self.curves())

    def loss_groups(self) -> list[tuple[str, list[LossRow]]]:
        groups: dict[tuple[str, str | None], list[LossRow]] = {}
        for row in self.explained.loss:
            groups.setdefault((row.stage, row.schedule), []).append(row)
        return [(stage_title(*key), rows) for key, rows in groups.items()]

    def timeline_rows(self) -> list[list[TimelinePanel]]:
        """For the largest count and for 4: the std::thread pass and each schedule's OpenMP
        pass of median time, side by side on one scale."""
        probe = self.explained.probe
        counts = sorted(set(probe.threads) | set(probe.teams))
        wanted = [t for t in (counts[-1] if counts else 0, TIMELINE_THREADS)
                  if t in counts]
        panels = [(kind.stage, kind.key, schedule) for kind in PROBE_KINDS
                  if kind.stage is not None and kind.stage.parallel
                  for schedule in run_under(kind, probe.schedules)]
        rows = []
        for threads in dict.fromkeys(wanted):
            found = [(f"{stage.title(s)}, {stage.sized.format(threads=threads)}",
                      median_pass(probe.rounds, key, threads, s)) for stage, key, s in panels]
            present = [(title, p) for title, p in found if p is not None]
            if not present:
                continue
            scale = max(p.micros for _, p in present)
            rows.append([TimelinePanel(f"{title}: {p.micros / 1000:.1f} ms", p, scale)
                         for title, p in present])
        return rows

    def speedup_pictures(self, seconds: float) -> dict[str, bytes]:
        return render(self.chart(), seconds)

    def loss_pictures(self, seconds: float) -> dict[str, bytes]:
        return draw_loss(self.loss_groups(), "Where the speedup went: ideal = measured + "
                         "start + imbalance + other + equal split + machine",
                         self.footnote(), seconds)

    def timeline_pictures(self, seconds: float) -> dict[str, bytes] | None:
        rows = self.timeline_rows()
        if not rows:
            return None
        rounds = len(self.explained.probe.rounds)
        return draw_timelines(rows, f"Workers of the pass of median time over {rounds} "
                              f"rounds; dashed: the pass's end", self.footnote(), seconds)

    def loss_lines(self) -> list[dict[str, Any]]:
        return [loss_line(row) for row in self.explained.loss]

    def headlines(self) -> list[str]:
        points = point_rows(self.explained.schedules)
        return [*speedup_lines([row for _, row in points], "rounds",
                               [name for name, _ in points]),
                largest_loss_line(self.explained.loss)]

    def table(self) -> str:
        text = "\n".join(self.headlines()) + "\n\n"
        text += tables.markdown(LOSS_COLUMNS, map(for_reading, self.loss_lines())) + "\n"
        if self.results.stopped:
            text += f"Stopped: {self.results.stopped}\n"
        return text

    def warning_lines(self) -> list[str]:
        return [w.text for w in self.explained.warnings]

    def notes(self) -> list[str]:
        return []

    def again(self, directory: Path) -> str:
        """What draws this folder's files again."""
        return f"--from {directory}"

    def status(self) -> int:
        return 0

    def summary_csv(self) -> str:
        rows = [[name] + [tables.cell(getattr(row, c)) for c in tables.SUMMARY_FILE_COLUMNS]
                for index, (name, _, analysis) in enumerate(self.explained.schedules)
                for row in analysis.summary if index == 0 or BY_KEY[row.stage].team]
        rows += [[""] + [tables.cell(getattr(row, c)) for c in tables.SUMMARY_FILE_COLUMNS]
                 for row in self.explained.limits + self.explained.capacities]
        return tables.csv_text(["schedule"] + tables.SUMMARY_FILE_COLUMNS, rows)

    def workers_csv(self) -> str:
        rows = []
        for r in self.explained.probe.rounds:
            for p in r.passes:
                speedup = "" if p.speedup is None else figure(p.speedup, ".6g")
                for number, w in enumerate(p.workers):
                    rows.append([r.index, p.kind, p.threads, p.schedule or "", p.micros,
                                 speedup, number, "" if w is None else w[0],
                                 "" if w is None else w[1]])
        return tables.csv_text(WORKER_COLUMNS, rows)

    def page(self, drawing: Drawing) -> bytes:
        results, context = self.results, self.results.context
        body = f"<h1>{escape(self.title)}</h1>\n"
        body += headline_list(self.headlines())
        body += f"<p>{escape(self.footnote())}; started {escape(context.started)}.</p>\n"
        if results.stopped:
            body += f"<p>Stopped: {escape(results.stopped)}.</p>\n"
        body += html_report.warnings_section(self.explained.warnings, STEADY)
        body += html_report.chart_section(SPEEDUP_CHART, drawing)
        body += ("<h2>Where the speedup went</h2>\n<p>In speedup points per stage and thread "
                 "count, ideal = measured + start + imbalance + other + equal split + "
                 "machine. The machine's share, ideal &minus; capacity, is what no split "
                 "recovers; the equal split's share, capacity &minus; limit, is what a better "
                 "split than equal blocks recovers. The shortfall, limit &minus; measured, "
                 "is <em>start</em> (the latest worker's start, s), <em>imbalance</em> (the "
                 "slowest worker's busy time beyond the mean busy time b, i, beyond what the "
                 "equal-block copies lose the same way) and <em>other</em>, the rest: below 0 "
                 "where the schedule beat equal blocks. With T the pass and T1 the "
                 "baseline, s and i each at most what is left of T &minus; b: start = "
                 "T1/(T&minus;s) &minus; T1/T, imbalance = T1/(T&minus;s&minus;i) &minus; "
                 "T1/(T&minus;s), the medians over the rounds.</p>\n")
        largest = largest_loss(self.explained.loss)
        point = (None if largest is None else
                 (largest[0].stage, largest[0].schedule or "", str(largest[0].threads)))

        def at_largest(line: dict[str, str]) -> bool:
            return (line["stage"], line["schedule"], line["threads"]) == point

        if largest is not None:
            body += (f"<p>Marked in the table, {escape(largest_loss_line(self.explained.loss))}."
                     f"</p>\n")
        body += html_report.table(LOSS_COLUMNS, map(for_reading, self.loss_lines()),
                                  ("stage", "schedule"),
                                  first=("stage", "schedule", "threads", "measured",
                                         "shortfall"),
                                  row_class=lambda line: "largest" if at_largest(line) else "",
                                  marked=lambda line, column: (
                                      at_largest(line) and largest is not None
                                      and column == largest[1]))
        body += html_report.chart_section(LOSS_CHART, drawing)
        body += html_report.chart_section(TIMELINE_CHART, drawing)
        # The std::thread passes are the same in every schedule's analysis: shown once.
        for number, (name, _, analysis) in enumerate(self.explained.schedules):
            for team, heading in ((False, "Summary of the std::thread passes"),
                                  (True, f"Summary of the OpenMP passes, schedule "
                                         f"{escape(name)}")):
                shown = [row for row in analysis.summary if BY_KEY[row.stage].team == team]
                if shown and (team or number == 0):
                    body += (f"<h2>{heading}</h2>\n"
                             + html_report.table(tables.TABLE_COLUMNS, shown, ("stage",)))
        body += ("<h2>The equal-block limit and the capacity</h2>\n"
                 + html_report.table(tables.TABLE_COLUMNS,
                                     self.explained.limits + self.explained.capacities,
                                     ("stage",)))
        body += options_section(results.options)
        body += "<h2>Machine</h2>\n" + html_report.context_list(context, results.programs)
        body += html_report.links(drawing.present, "index.html")
        return html_report.page(self.title, body)


SPEEDUP_CHART: ChartOutput[ExplainView] = ChartOutput(
    "speedup", "the chart with the limit and the capacity", "the chart as SVG",
    ExplainView.speedup_pictures, "Speedup, the equal-block limit and the capacity",
    "<p>The equal-block limit is what t copies of the work, each over its own equal block, "
    "reach together on this machine: t times the time of one copy alone over the slowest "
    "copy's. The capacity is what t copies that share only a work counter reach, taking "
    "chunks until none is left: the baseline's time over theirs. The ideal is min(t, "
    "effective CPUs); a ring marks a point whose interval lies above the capacity's.</p>\n")
# Under the loss table, in the section that explains it.
LOSS_CHART: ChartOutput[ExplainView] = ChartOutput(
    "loss", "where the speedup went, as bars stacked up and, for gains, down",
    "the stacked bars as SVG", ExplainView.loss_pictures)
TIMELINE_CHART: ChartOutput[ExplainView] = ChartOutput(
    "timeline", "the workers of single passes", "the timelines as SVG",
    ExplainView.timeline_pictures, "Timelines")
EXPLAIN_CHARTS = (SPEEDUP_CHART, LOSS_CHART, TIMELINE_CHART)
EXPLAIN_OUTPUTS: tuple[Output[ExplainView], ...] = (
    Output("index.html", "this page: chart, loss table, stacked bars, timelines and machine",
           "page", ExplainView.page),
    Output(RESULTS_NAME, "every round of the probe, with the machine's context; every other "
           "file is drawn from it", "data",
           text(lambda view: to_text(view.results, view.explained.for_file()))),
    Output("loss.csv", "per stage and thread count: ideal, capacity, limit, measured, the "
           "machine's and the equal split's shares and the shortfall's parts, in speedup "
           "points", "data",
           text(lambda view: tables.csv_text(LOSS_COLUMNS, map(for_file, view.loss_lines())))),
    Output("summary.csv", "rounds, median, min, max and efficiency per schedule, stage and "
           "thread count, and of the limit and the capacity", "data",
           text(ExplainView.summary_csv)),
    Output("workers.csv", "every worker's first and last offset in every pass", "data",
           text(ExplainView.workers_csv)),
    *(output for chart in EXPLAIN_CHARTS for output in chart.files),
)
ExplainView.outputs = EXPLAIN_OUTPUTS
ExplainView.charts = EXPLAIN_CHARTS
