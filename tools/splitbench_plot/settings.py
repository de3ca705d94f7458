"""What a run measures, as the command line asked for it: the collecting layer reads it, the
results file keeps its options."""

from dataclasses import dataclass, field

from .results.schema import RunOptions, Series


def team_series(teams: list[int]) -> list[Series]:
    return [Series(f"OMP_NUM_THREADS={team}", {"OMP_NUM_THREADS": str(team)}, 0)
            for team in teams]


def inherited_series() -> list[Series]:
    return [Series("", {}, 0)]


@dataclass
class ExplainSettings:
    """What --explain asks the probe for each round, once the run has found them."""
    probe: str  # the probe's absolute path
    counts: list[int]  # every thread count, team and number of copies
    schedules: str  # the OpenMP passes' schedules, as the probe's --schedule takes them


@dataclass
class ProgramSetup:
    """What --cpus and --env give one program's process alone."""
    cpus: list[int] | None = None  # None: the CPUs this tool may use
    environment: dict[str, str] = field(default_factory=dict)


@dataclass
class RunSettings:
    """How to run a series: the programs (or with --explain, the probe), the options, and
    the series every program runs."""
    programs: list[tuple[str, str]]  # (label, path); "" for a program the user did not name
    options: RunOptions
    probe: str | None = None  # --probe as given; with --explain only
    explain: ExplainSettings | None = field(default=None, compare=False)  # set at the start
    setups: list[ProgramSetup] = field(default_factory=list)  # by program; [] for none

    def setup(self, index: int) -> ProgramSetup:
        return self.setups[index] if index < len(self.setups) else ProgramSetup()

    @property
    def series(self) -> list[Series]:
        teams = self.options.teams
        return team_series(teams) if teams else inherited_series()

    def most_rounds(self) -> int:
        return self.options.most_rounds()
