"""The views of a fleet: fleet.csv, its chart, its page and its table.

Machines are listed outliers first, worst first; the page and the table show each stage at
the largest thread count every machine with that stage has, fleet.csv every point.
"""

from html import escape
from pathlib import Path
from typing import Any, ClassVar

from ..analyse.fleet import MIN_GROUP, Fleet, Group, Outlier
from ..analyse.fleet_machines import Loaded
from ..number_text import figure
from ..results.machine_folders import Unreadable
from ..results.schema import FLEET_GROUPING
from ..stages import BY_KEY, PARALLEL, point_order
from . import html_report, tables
from .chart import COLORS, Chart, Curve, ideal_line, render
from .headline_figures import headline_list
from .manifest import ChartOutput, Drawing, Output, text

Point = tuple[str, int]
GREY = "#9a9a9a"
MEDIAN_COLOR = "#000000"
BAND_COLOR = "#4c72b0"
MACHINE_COLUMNS = ["machine", "folder", "hostname", "cpu_model", "effective_cpus", "smt",
                   "governor", "runs", "verdict", "worst_distance", "warnings", "detail"]


def point_name(point: Point) -> str:
    """'std::thread 8', 'OpenMP 4'."""
    return f"{BY_KEY[point[0]].display} {point[1]}"


def _yes_no(value: bool | None) -> str:
    return "" if value is None else "yes" if value else "no"


def behind_text(outlier: Outlier) -> str:
    """Where an outlier falls behind, e.g. 'std::thread 8: 5.1 against 6.3, 4.2 spreads
    below'."""
    return "; ".join(f"{point_name((b.stage, b.threads))}: {b.speedup:.3g} against "
                     f"{b.fleet_median:.3g}, {figure(-b.distance, '.1f')} spreads below"
                     for b in outlier.behind)


def outlier_text(outlier: Outlier) -> str:
    causes = "; ".join(outlier.causes) or "nothing in its context sets it apart"
    return f"{behind_text(outlier)}; likely cause: {causes}"


class FleetView:
    outputs: ClassVar[tuple[Output[Any], ...]] = ()  # filled in below, once the writers exist
    charts: ClassVar[tuple[ChartOutput[Any], ...]] = ()

    def __init__(self, fleet: Fleet, loaded: list[Loaded], unreadable: list[Unreadable],
                 fail_on_outlier: bool = False) -> None:
        self.fleet = fleet
        self.loaded = loaded
        self.unreadable = unreadable
        self.fail_on_outlier = fail_on_outlier
        self.outlier_of = {o.name: o for o in fleet.outliers}
        self.group_of = {name: group for group in fleet.groups for name in group.machines}
        worst = {o.name: rank for rank, o in enumerate(fleet.outliers)}
        self.machines = sorted(loaded, key=lambda one: (
            worst.get(self.name(one), len(worst)), self.name(one)))

    def name(self, one: Loaded) -> str:
        return self.fleet.names[one.machine.folder]

    @property
    def title(self) -> str:
        count = len(self.loaded)
        groups = len(self.fleet.groups)
        return (f"splitbench fleet: {count} machine{'s' if count != 1 else ''} in {groups} "
                f"group{'s' if groups != 1 else ''}")

    def points(self) -> list[Point]:
        """Every stage and thread count some machine has."""
        return sorted({key for one in self.loaded for key in one.machine.medians},
                      key=point_order)

    def common_points(self) -> list[Point]:
        """Each stage at the largest thread count every machine with that stage has: a
        machine without it (a probe-only folder, a series without std::threads) does not
        empty its column for the others."""
        chosen = []
        for stage in PARALLEL:
            counts = [{t for s, t in one.machine.medians if s == stage} for one in self.loaded]
            counts = [count for count in counts if count]
            shared = set.intersection(*counts) if counts else set()
            if shared:
                chosen.append((stage, max(shared)))
        return chosen

    def distance(self, name: str, point: Point) -> float | None:
        group = self.group_of[name]
        for found in group.points:
            if (found.stage, found.threads) == point:
                return found.distances.get(name)
        return None

    def verdict(self, name: str) -> str:
        if name in self.outlier_of:
            return "outlier"
        return "in line" if self.group_of[name].judges(name) else "not judged"

    def machine_row(self, one: Loaded, points: list[Point]) -> dict[str, Any]:
        machine, name = one.machine, self.name(one)
        context = machine.context
        outlier = self.outlier_of.get(name)
        distances = [d for d in (self.distance(name, p) for p in self.points()) if d is not None]
        row: dict[str, Any] = {
            "machine": name, "folder": machine.folder, "hostname": context.hostname or "",
            "cpu_model": context.cpu_model or "", "effective_cpus": context.effective_cpus,
            "smt": _yes_no(context.smt_active), "governor": context.governor or "",
            "runs": machine.runs, "verdict": self.verdict(name),
            "worst_distance": min(distances) if distances else None,
            "warnings": " ".join(machine.warnings),
            "detail": outlier_text(outlier) if outlier else ""}
        for point in points:
            label = f"{point[0]}_{point[1]}"
            row[f"{label}_speedup"] = machine.medians.get(point)
            row[f"{label}_efficiency"] = machine.efficiencies.get(point)
            row[f"{label}_distance"] = self.distance(name, point)
        return row

    def point_columns(self, points: list[Point]) -> list[str]:
        return [f"{p[0]}_{p[1]}_{what}" for p in points
                for what in ("speedup", "efficiency", "distance")]

    def unreadable_row(self, bad: Unreadable, points: list[Point]) -> dict[str, Any]:
        row: dict[str, Any] = {column: None for column in
                               MACHINE_COLUMNS + self.point_columns(points)}
        row.update(machine=bad.folder, folder=bad.folder, verdict="unreadable",
                   detail=bad.reason)
        return row

    def rows(self, points: list[Point]) -> list[dict[str, Any]]:
        return ([self.machine_row(one, points) for one in self.machines]
                + [self.unreadable_row(bad, points) for bad in self.unreadable])

    def csv(self) -> str:
        points = self.points()
        columns = MACHINE_COLUMNS + self.point_columns(points)
        return tables.csv_text(columns, [["" if row[c] is None else tables.cell(row[c])
                                          for c in columns] for row in self.rows(points)])

    def shown_columns(self) -> list[str]:
        return (["machine", "cpu_model", "effective_cpus", "smt", "governor", "runs"]
                + [f"{p[0]}_{p[1]}_{what}" for p in self.common_points()
                   for what in ("speedup", "efficiency")]
                + ["worst_distance", "verdict", "warnings"])

    def shown_rows(self) -> list[dict[str, str]]:
        return [{key: "" if value is None else tables.cell(value) for key, value in row.items()}
                for row in self.rows(self.common_points())]

    def table(self) -> str:
        return ("\n".join(self.headlines()) + "\n\n"
                + tables.markdown(self.shown_columns(), self.shown_rows()) + "\n")

    def warning_lines(self) -> list[str]:
        return []

    def notes(self) -> list[str]:
        notes = [f"outlier {o.name}: {outlier_text(o)}" for o in self.fleet.outliers]
        if not self.judged():
            notes.append(f"no machine is judged: no group has {MIN_GROUP} machines or more")
        elif not self.fleet.outliers:
            notes.append(f"no outliers: no machine is more than {self.fleet.outlier_limit:g} "
                         f"spreads below its group")
        notes += [f"not judged: {self.group_name(g)} has {len(g.machines)} "
                  f"machine{'s' if len(g.machines) != 1 else ''}, fewer than {MIN_GROUP}"
                  for g in self.fleet.groups if not g.judged]
        notes += [f"not judged: {', '.join(apart)}: no stage and thread count that {MIN_GROUP} "
                  f"machines of their group have" for apart in
                  ([n for n in g.machines if not g.judges(n)] for g in self.fleet.groups
                   if g.judged) if apart]
        notes += [f"unreadable, left out: {bad.reason}" for bad in self.unreadable]
        return notes

    def judged(self) -> bool:
        return any(group.judges(name) for group in self.fleet.groups for name in group.machines)

    def status(self) -> int:
        if self.unreadable or (self.fail_on_outlier and not self.judged()):
            return 1  # a health check that judged nothing has not passed
        return 3 if self.fail_on_outlier and self.fleet.outliers else 0

    @staticmethod
    def group_name(group: Group) -> str:
        """'CPU A with 8 effective CPUs', and any other field the group shares."""
        context = group.context
        others = "".join(f", {one.label or one.name} "
                         f"{one.absent if (v := getattr(context, one.name)) is None else v}"
                         for one in FLEET_GROUPING
                         if one.name not in ("cpu_model", "effective_cpus"))
        return (f"{context.cpu_model or 'unknown CPU'} with {context.effective_cpus:g} "
                f"effective CPUs{others}")

    def charted_stage(self) -> str:
        """The parallel stage with the most thread counts, std::threads on a tie."""
        counts = {stage: len({t for s, t in self.points() if s == stage}) for stage in PARALLEL}
        return max(PARALLEL, key=lambda stage: (counts[stage], -BY_KEY[stage].order))

    def chart(self) -> Chart:
        stage = self.charted_stage()
        limit = self.fleet.outlier_limit
        curves: list[Curve] = []
        several = sum(1 for g in self.fleet.groups if any(p.stage == stage for p in g.points)) > 1
        for group in self.fleet.groups:
            points = sorted((p for p in group.points if p.stage == stage),
                            key=lambda p: p.threads)
            if not points:
                continue
            where = f"{self.group_name(group)}: " if several else ""
            curves.append(Curve(f"{where}fleet median ± spread", [
                (p.threads, p.median, p.median - p.spread, p.median + p.spread)
                for p in points], BAND_COLOR, style="band"))
            # Clipped to the plot, which starts at 0: no machine's speedup is below a limit
            # below 0, as none is below 0.
            curves.append(Curve(f"{where}outlier limit: {limit:g} spreads below", [
                (p.threads, max(0.0, p.median - limit * p.spread), 0.0, 0.0) for p in points],
                BAND_COLOR, style="line", dash=3, width=1.5, point_type=0))
        greys: list[Curve] = []
        coloured: list[Curve] = []
        for one in self.machines:
            name = self.name(one)
            data = [(t, v, v, v) for (s, t), v in sorted(one.machine.medians.items())
                    if s == stage]
            if not data:
                continue
            if name in self.outlier_of:
                color = COLORS[(len(coloured) + 1) % len(COLORS)]
                coloured.append(Curve(f"outlier {name}", data, color, style="line", width=2.5,
                                      lines=len(data) > 1))
            else:
                greys.append(Curve("", data, GREY, style="line", lines=len(data) > 1))
        if greys:
            greys[0].title = "other machines"
        for group in self.fleet.groups:
            points = sorted((p for p in group.points if p.stage == stage),
                            key=lambda p: p.threads)
            if points:
                where = f"{self.group_name(group)}: " if several else ""
                curves.append(Curve(f"{where}fleet median", [
                    (p.threads, p.median, 0.0, 0.0) for p in points], MEDIAN_COLOR,
                    style="line", width=2, point_type=7))
        footnote = [f"{BY_KEY[stage].display} stage, median speedup of each machine; "
                    f"spread: median absolute deviation (normal-scaled, at least 1% of the "
                    f"median)"]
        footnote += [f"not judged, in grey: {self.group_name(g)} ({len(g.machines)} "
                     f"machine{'s' if len(g.machines) != 1 else ''})"
                     for g in self.fleet.groups if not g.judged]
        ideal = max(one.machine.context.effective_cpus for one in self.loaded)
        bands = [c for c in curves if c.style == "band"]
        lines = [c for c in curves if c.style != "band"]
        return Chart(self.title, footnote, ideal_line(ideal), bands + greys + coloured + lines)

    def speedup_pictures(self, seconds: float) -> dict[str, bytes]:
        return render(self.chart(), seconds)

    def again(self, directory: Path) -> str:
        """What draws this folder's files again."""
        return "the same --fleet"

    def explanation(self) -> str:
        return (f"<p>Machines are grouped by CPU model and effective CPUs. Within a group of "
                f"at least {MIN_GROUP}, at each stage and thread count, the fleet median of "
                f"the machines' median speedups and its spread (the median absolute "
                f"deviation, scaled to match a standard deviation, and at least 1% of the "
                f"median) give each machine a distance: (its median − fleet median) / "
                f"spread. A machine more than {self.fleet.outlier_limit:g} spreads below at "
                f"some point is an <strong>outlier</strong>, when the upper confidence bound "
                f"of its own median is that far below too (with fewer than 6 runs, its best "
                f"run), so that one bad run does not name a machine. Likely causes are only "
                f"what sets it apart from most of its group.</p>\n")

    def outliers_html(self) -> str:
        if not self.judged():
            return (f"<p>No group has {MIN_GROUP} machines of one CPU model and effective CPU "
                    f"count: no machine is judged.</p>\n")
        if not self.fleet.outliers:
            return (f'<p class="ok">No outliers: no machine is more than '
                    f"{self.fleet.outlier_limit:g} spreads below its group at any point."
                    f"</p>\n")
        items = "".join(
            f"<li><strong>{escape(o.name)}</strong>: {escape(behind_text(o))}.<br>Likely "
            f"cause: {escape('; '.join(o.causes) or 'nothing in its context sets it apart')}"
            f".</li>\n" for o in self.fleet.outliers)
        return (f'<section class="warnings"><h2>Outliers ({len(self.fleet.outliers)})</h2>\n'
                f"<ul>\n{items}</ul></section>\n")

    def unreadable_html(self) -> str:
        if not self.unreadable:
            return ""
        items = "".join(f"<li><strong>{escape(bad.folder)}</strong>: {escape(bad.reason)}"
                        f"</li>\n" for bad in self.unreadable)
        return (f'<section class="warnings"><h2>Unreadable, left out '
                f"({len(self.unreadable)})</h2>\n<ul>\n{items}</ul></section>\n")

    def group_html(self, group: Group) -> str:
        head = (f"<h3>{escape(self.group_name(group))}: {len(group.machines)} "
                f"machine{'s' if len(group.machines) != 1 else ''}</h3>\n")
        if not group.judged:
            return head + (f"<p>Not judged: a group needs at least {MIN_GROUP} machines.</p>\n")
        # A row per machine and a column per point, so that a fleet of many machines grows
        # down the page, not across it.
        names = [point_name((p.stage, p.threads)) for p in group.points]
        rows = [{"machine": label, **{name: figure(getattr(p, field), ".3g")
                                      for name, p in zip(names, group.points)}}
                for label, field in (("fleet median", "median"), ("deviation", "deviation"),
                                     ("spread", "spread"))]
        rows += [{"machine": machine, **{name: (figure(p.distances[machine], "+.1f")
                                                if machine in p.distances else "")
                                         for name, p in zip(names, group.points)}}
                 for machine in group.machines]
        columns = ["machine", *names]
        return head + html_report.table(columns, rows, ("machine",),
                                        row_class=lambda row: "divider" if row["machine"] ==
                                        group.machines[0] else "")

    def headlines(self) -> list[str]:
        """How many machines are outliers, the worst with where it falls furthest behind,
        and the fleet median at the charted stage's largest count."""
        count = len(self.loaded)
        if not self.judged():
            lines = [f"no machine judged: no group has {MIN_GROUP} machines or more"]
        elif not self.fleet.outliers:
            lines = [f"no outliers among {count} machines: none is more than "
                     f"{self.fleet.outlier_limit:g} spreads below its group"]
        else:
            worst = self.fleet.outliers[0]
            far = min(worst.behind, key=lambda b: b.distance)
            others = len(self.fleet.outliers) - 1
            lines = [f"{len(self.fleet.outliers)} outlier{'s' if others else ''} among {count} "
                     f"machines; worst {worst.name}, at {point_name((far.stage, far.threads))}: "
                     f"{far.speedup:.3g}× against the fleet's {far.fleet_median:.3g}×, "
                     f"{figure(-far.distance, '.1f')} spreads below"]
        stage = self.charted_stage()
        for group in self.fleet.groups:
            points = [p for p in group.points if p.stage == stage]
            if points and group.judged:
                top = max(points, key=lambda p: p.threads)
                lines.append(f"fleet median of {self.group_name(group)}: "
                             f"{top.median:.3g}× at {top.threads} threads "
                             f"({BY_KEY[stage].display}), efficiency "
                             f"{top.median / top.threads:.2f}")
        return lines

    def page(self, drawing: Drawing) -> bytes:
        body = (f"<h1>{escape(self.title)}</h1>\n" + headline_list(self.headlines())
                + self.explanation())
        body += self.outliers_html() + self.unreadable_html()
        body += "".join(html_report.chart_section(chart, drawing) for chart in self.charts)
        body += "<h2>Machines</h2>\n" + html_report.table(
            self.shown_columns(), self.shown_rows(), ("machine", "cpu_model", "governor",
                                                      "verdict", "warnings"),
            row_class=lambda row: "slower" if row["verdict"] in ("outlier", "unreadable")
            else "", first=("machine", "verdict", "worst_distance", "warnings"),
            wrapped=("cpu_model", "warnings"))
        body += ("<p>Speedup and efficiency are each machine's medians at the largest thread "
                 "count every machine with that stage has; fleet.csv holds every point. "
                 "worst_distance is its lowest distance from its group's median, in "
                 "spreads.</p>\n")
        body += ("<h2>Distances from the group's median, in spreads</h2>\n"
                 + "".join(self.group_html(group) for group in self.fleet.groups))
        body += html_report.links(drawing.present, "fleet.html")
        return html_report.page(self.title, body)


FLEET_CHARTS: tuple[ChartOutput[FleetView], ...] = (
    ChartOutput("fleet", "every machine's curve, the fleet median and its spread",
                "the same chart as SVG", FleetView.speedup_pictures, "Speedup of every machine"),
)
FLEET_OUTPUTS: tuple[Output[FleetView], ...] = (
    Output("fleet.html", "this page", "page", FleetView.page),
    Output("fleet.csv", "one line per machine: its context, verdict and every point's "
           "speedup, efficiency and distance", "data", text(FleetView.csv)),
    *(output for chart in FLEET_CHARTS for output in chart.files),
)
FleetView.outputs = FLEET_OUTPUTS
FleetView.charts = FLEET_CHARTS
