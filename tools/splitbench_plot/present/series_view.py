"""The views of one series: its files, its chart, its page and its table."""

from html import escape
from pathlib import Path
from typing import Any, ClassVar

from ..analyse.analysis import Analysis
from ..analyse.warning_checks import ranges
from ..results.results_file import NAME as RESULTS_NAME
from ..results.results_file import to_text
from ..results.schema import Results
from ..stages import BY_KEY, PARALLEL
from . import html_report, tables
from .headline_figures import disturbed_line, headline_list, speedup_lines
from .chart import FOOTNOTE_SENTENCE, Chart, Curve, FitCurve, ideal_line, render
from .manifest import ChartOutput, Drawing, Output, text
from .options_list import options_section
from .strip_chart import draw_strip

STEADY = "No warnings: the machine looked steady while these figures were taken."


class SeriesView:
    def __init__(self, results: Results, analysis: Analysis) -> None:
        self.results = results
        self.analysis = analysis

    @property
    def title(self) -> str:
        return f"splitbench speedup on {self.results.context.cpu_model or 'an unknown CPU'}"

    def curves(self, name: str = "") -> list[Curve]:
        """The std::thread and OpenMP curves, min-max bars round medians."""
        teams = len(self.results.series) > 1
        prefix = f"{name}: " if name else ""
        curves = []
        for key in PARALLEL:
            stage = BY_KEY[key]
            points = [(r.threads, r.median_speedup, r.min_speedup, r.max_speedup)
                      for r in self.analysis.summary if r.stage == key]
            if not points:
                continue
            title = stage.display
            if stage.team:
                title = f"{stage.display} team" if teams else f"{stage.display} pass"
            curves.append(Curve(f"{prefix}{title} (median, min-max)", points, stage.color,
                                stage.point_type, stage.shift, lines=len(points) > 1,
                                stage=key))
        return curves

    def chart(self) -> Chart:
        context = self.results.context
        runs = self.results.valid_runs()
        teams = sorted({p.threads for run in runs for p in run.passes if BY_KEY[p.stage].team})
        series = len(self.results.series)
        run_text = (f"{len(runs)} runs, {len(runs) // series} per OpenMP team" if series > 1
                    else f"{len(runs)} runs")
        given = (f" (--cpus {self.results.programs[0].cpus})" if self.results.cpus_given
                 else "")
        footnote = [f"{run_text}, {self.results.effective_cpus:g} usable CPUs{given}, OpenMP "
                    f"team{'s' if len(teams) > 1 else ''} {ranges(teams)}, "
                    f"{context.started[:10]}",
                    f"program: {self.results.programs[0].compiler or 'compiler unknown'}"]
        footnote += [w.first_sentence(FOOTNOTE_SENTENCE) for w in self.analysis.warnings]
        chart = Chart(self.title, footnote, ideal_line(self.results.effective_cpus),
                      self.curves())
        for curve in chart.curves:
            fitted = self.analysis.model.fits.get(curve.stage)
            if fitted:
                chart.fits.append(FitCurve(
                    f"{BY_KEY[curve.stage].display} model: serial "
                    f"{fitted.serial_fraction:.2%}, contention {fitted.contention:.2g}",
                    curve.color, fitted.serial_fraction, fitted.contention,
                    fitted.largest_threads))
        return chart

    def speedup_pictures(self, seconds: float) -> dict[str, bytes]:
        return render(self.chart(), seconds)

    def strip_pictures(self, seconds: float) -> dict[str, bytes]:
        runs = len(self.results.valid_runs())
        return draw_strip(self.results, f"Every run at each point: {runs} runs",
                          self.chart().footnote[:1], seconds)

    def headlines(self) -> list[str]:
        return speedup_lines(self.analysis.summary) + disturbed_line(self.analysis.disturbed)

    def table(self) -> str:
        return ("\n".join(self.headlines()) + "\n\n"
                + tables.report_text(self.results, self.analysis))

    def warning_lines(self) -> list[str]:
        return [w.text for w in self.analysis.warnings]

    def notes(self) -> list[str]:
        return []

    def again(self, directory: Path) -> str:
        """What draws this folder's files again."""
        return f"--from {directory}"

    def status(self) -> int:
        return 0

    def page(self, drawing: Drawing) -> bytes:
        results, context = self.results, self.results.context
        valid = len(results.valid_runs())
        teams = [int(s.environment["OMP_NUM_THREADS"]) for s in results.series
                 if s.environment.get("OMP_NUM_THREADS", "").isdigit()]
        series = (f"one per OpenMP team, teams {ranges(teams)} (OMP_NUM_THREADS)" if teams
                  else "one, with the inherited environment")
        body = f"<h1>{escape(self.title)}</h1>\n"
        body += headline_list(self.headlines())
        body += (f"<p>{valid} valid runs of {len(results.runs)}; series: {escape(series)}; "
                 f"started {escape(context.started)}.</p>\n")
        if results.stopped:
            body += f"<p>Stopped: {escape(results.stopped)}.</p>\n"
        body += html_report.warnings_section(self.analysis.warnings, STEADY)
        body += "".join(html_report.chart_section(chart, drawing) for chart in self.charts)
        body += "<h2>Summary</h2>\n" + html_report.table(tables.TABLE_COLUMNS,
                                                         self.analysis.summary, ("stage",))
        body += ("<p>Efficiency is the median speedup over min(threads, effective CPUs). "
                 "ci_low and ci_high bound the median at confidence ci_level (order "
                 "statistics): the real coverage of the narrowest such interval of at least "
                 "95%, or [min, max] with its lower level below 6 runs.</p>\n")
        body += "<h2>Scaling model</h2>\n<ul>\n" + "".join(
            f"<li>{escape(line)}</li>\n"
            for line in tables.model_lines(self.results, self.analysis)) + "</ul>\n"
        body += options_section(results.options)
        body += "<h2>Machine</h2>\n" + html_report.context_list(context, results.programs)
        body += html_report.links(drawing.present, "index.html")
        return html_report.page(self.title, body)

    outputs: ClassVar[tuple[Output[Any], ...]] = ()  # filled in below, once the writers exist
    charts: ClassVar[tuple[ChartOutput[Any], ...]] = ()


SERIES_CHARTS: tuple[ChartOutput[SeriesView], ...] = (
    ChartOutput("speedup", "the chart", "the chart as SVG", SeriesView.speedup_pictures,
                "Speedup"),
    ChartOutput("runs", "every run's speedup at each point", "the same as SVG",
                SeriesView.strip_pictures, "Every run",
                "<p>Each run's speedup at each point, spread sideways in the order they ran: "
                "where the min-max bars hide two clusters or one slow run, they show "
                "here.</p>\n"),
)
SERIES_OUTPUTS: tuple[Output[SeriesView], ...] = (
    Output("index.html", "this page: warnings, chart, summary, model and machine", "page",
           SeriesView.page),
    Output(RESULTS_NAME, "everything measured, with the machine's context; every other file "
           "is drawn from it", "data",
           text(lambda view: to_text(view.results, view.analysis.for_file()))),
    Output("runs.csv", "every pass of every valid run", "data",
           text(lambda view: tables.runs_csv(view.results))),
    Output("summary.csv", "runs, median, min, max and efficiency per stage and thread count",
           "data", text(lambda view: tables.summary_csv(view.analysis))),
    *(output for chart in SERIES_CHARTS for output in chart.files),
)
SeriesView.outputs = SERIES_OUTPUTS
SeriesView.charts = SERIES_CHARTS
