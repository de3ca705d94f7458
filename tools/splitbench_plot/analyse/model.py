"""A scaling model fitted to the medians: the universal scalability law.

S(N) = N / (1 + sigma (N - 1) + kappa N (N - 1)): sigma is the share of the work that does
not run in parallel, kappa the cost of threads coordinating with each other. With kappa = 0
it is Amdahl's law.

A model is only as good as the runs behind it: where warnings marked runs (other processes
busy, stolen time, a pinned thread), its words say how many and by what, with the series'
own warnings (load, governor, ...); where fewer than CLEAN_SHARE of its runs were clean, it
is withheld, since its peak and projections would be those of the disturbance.
"""

import math
import warnings
from dataclasses import dataclass, field
from typing import Any
from collections.abc import Sequence

import numpy
import numpy.typing
from scipy.optimize import OptimizeWarning, curve_fit

from ..stages import BY_KEY
from .summary import SummaryRow
from .warning_checks import Disturbance

MIN_POINTS = 5  # thread counts at or below the effective CPUs
MIN_RUNS = 5  # runs behind every one of them
PROJECTION_FACTORS = (2, 4)  # projected to these multiples of the largest fitted count
Z95 = 1.959964
# Below this a fitted coefficient is the optimiser's rounding, not a measurement.
NEGLIGIBLE = 1e-8
TOLERANCE = 1e-14
CLEAN_SHARE = 0.5  # of the runs behind a model, the least that must be clean to fit it


def usl(threads: Any, serial_fraction: float, contention: float) -> Any:
    n = numpy.asarray(threads, dtype=float)
    return n / (1 + serial_fraction * (n - 1) + contention * n * (n - 1))


@dataclass
class Projection:
    threads: int
    speedup: float
    low: float | None  # the 95% interval from the fit's covariance, where it has one
    high: float | None


@dataclass
class Fit:
    serial_fraction: float
    contention: float
    r2: float | None
    points: int
    largest_threads: int  # the model is drawn from 1 to here, over the measured counts
    peak_threads: float | None
    projected: list[Projection] = field(default_factory=list)
    disturbance: Disturbance | None = None  # what disturbed the runs behind it, if known


@dataclass
class Model:
    fits: dict[str, Fit] = field(default_factory=dict)
    not_fitted: dict[str, str] = field(default_factory=dict)  # stage: why not
    left_out: dict[str, list[int]] = field(default_factory=dict)  # above the effective CPUs


def _projection(n: int, sigma: float, kappa: float,
                covariance: numpy.typing.NDArray[numpy.float64] | None) -> Projection:
    value = float(usl(n, sigma, kappa))
    if covariance is None or not numpy.all(numpy.isfinite(covariance)):
        return Projection(n, value, None, None)
    step = 1e-7
    gradient = numpy.array([
        (float(usl(n, sigma + step, kappa)) - float(usl(n, max(0.0, sigma - step), kappa)))
        / (sigma + step - max(0.0, sigma - step)),
        (float(usl(n, sigma, kappa + step)) - float(usl(n, sigma, max(0.0, kappa - step))))
        / (kappa + step - max(0.0, kappa - step)),
    ])
    spread = Z95 * math.sqrt(max(0.0, float(gradient @ covariance @ gradient)))
    return Projection(n, value, max(0.0, value - spread), value + spread)


def fit_stage(points: Sequence[tuple[int, float]]) -> Fit | None:
    """Fits the law to [(threads, median speedup), ...]; None when it cannot be fitted."""
    threads = numpy.array([p[0] for p in points], dtype=float)
    speedups = numpy.array([p[1] for p in points], dtype=float)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", OptimizeWarning)
        try:
            (sigma, kappa), covariance = curve_fit(
                usl, threads, speedups, p0=(0.01, 0.0001), bounds=([0, 0], [1, numpy.inf]),
                xtol=TOLERANCE, ftol=TOLERANCE, gtol=TOLERANCE)
        except (RuntimeError, ValueError):
            return None
    sigma = 0.0 if sigma < NEGLIGIBLE else float(sigma)
    kappa = 0.0 if kappa < NEGLIGIBLE else float(kappa)
    residual = float(numpy.sum((speedups - usl(threads, sigma, kappa)) ** 2))
    total = float(numpy.sum((speedups - speedups.mean()) ** 2))
    largest = int(threads.max())
    return Fit(
        serial_fraction=sigma,
        contention=kappa,
        r2=(1.0 if residual == 0 else None) if total == 0 else 1 - residual / total,
        points=len(points),
        largest_threads=largest,
        peak_threads=math.sqrt((1 - sigma) / kappa) if kappa > 0 else None,
        projected=[_projection(factor * largest, sigma, kappa, covariance)
                   for factor in PROJECTION_FACTORS],
    )


def withheld(disturbance: Disturbance) -> str | None:
    """Why a model of these runs is withheld, or None: fewer than CLEAN_SHARE were clean."""
    if not disturbance.runs or disturbance.clean >= CLEAN_SHARE * disturbance.runs:
        return None
    were = "was" if disturbance.clean == 1 else "were"
    return (f"withheld: {disturbance.clean} of its {disturbance.runs} runs {were} clean "
            f"({disturbance.marked()}), and a model needs at least {CLEAN_SHARE:.0%} of them "
            f"clean, or its peak and projections are the disturbance's; quiet the machine "
            f"(--wait-idle waits for it) and run again")


def fit(rows: list[SummaryRow], effective_cpus: float,
        disturbed: dict[str, Disturbance] | None = None) -> Model:
    """The model of every stage with enough thread counts, each with enough runs, that the
    machine could run at once, and with enough clean runs (`disturbed`: what disturbed
    each stage's runs, where known); for the others, why not."""
    model = Model()
    disturbed = disturbed or {}
    for row in rows:
        if row.threads > effective_cpus:
            model.left_out.setdefault(row.stage, []).append(row.threads)
    for stage in sorted({row.stage for row in rows}, key=lambda key: BY_KEY[key].order):
        within = [row for row in rows if row.stage == stage and row.threads <= effective_cpus]
        fewest = min((row.runs for row in within), default=0)
        if len(within) < MIN_POINTS:
            model.not_fitted[stage] = (f"it needs {MIN_POINTS} thread counts or more at or "
                                       f"below the {effective_cpus:g} usable CPUs, and has "
                                       f"{len(within)}")
        elif fewest < MIN_RUNS:
            model.not_fitted[stage] = (f"it needs {MIN_RUNS} runs or more behind every "
                                       f"point, and has {fewest} (-n)")
        elif stage in disturbed and (why := withheld(disturbed[stage])) is not None:
            model.not_fitted[stage] = why
        else:
            fitted = fit_stage([(row.threads, row.median_speedup) for row in within])
            if fitted is None:
                model.not_fitted[stage] = "the fit did not converge"
            else:
                fitted.disturbance = disturbed.get(stage)
                model.fits[stage] = fitted
    return model


def _times(value: float) -> str:
    return f"{value:.3g}×"


def describe(stage_name: str, fitted: Fit) -> str:
    """The model in words a user can act on."""
    sigma, kappa = fitted.serial_fraction, fitted.contention
    peak = fitted.peak_threads
    parts = [f"{stage_name}: serial fraction {sigma:.2%}"]
    if peak is not None and (peak < 1 or float(usl(max(peak, 1.0), sigma, kappa)) <= 1):
        parts.append(f"contention {kappa:.2g}; no speedup from threads: the curve only falls")
    elif kappa == 0:
        parts.append(f"at most {1 / sigma:,.0f}× on any machine" if sigma > 0
                     else "linear scaling: no limit seen")
    else:
        assert peak is not None
        parts.append(f"contention {kappa:.2g}")
        parts.append(f"peak of {_times(float(usl(peak, sigma, kappa)))} at "
                     f"{peak:,.0f} threads, slower beyond")
    projected = ", ".join(
        f"{_times(p.speedup)} at {p.threads}"
        + (f" (95% {_times(p.low)} to {_times(p.high)})" if p.low is not None
           and p.high is not None else " (uncertainty unknown)")
        for p in fitted.projected)
    r2 = "n/a" if fitted.r2 is None else f"{fitted.r2:.4f}"
    return ("; ".join(parts) + f". Projected beyond the {fitted.largest_threads} measured "
            f"threads, from {fitted.points} points: {projected}; R² {r2}"
            + caution(fitted.disturbance))


def caution(disturbance: Disturbance | None) -> str:
    """What the model's runs went through, as the end of its line; nothing for clean runs
    of a series without such warnings."""
    if disturbance is None:
        return ""
    runs = disturbance.disturbed()
    said = [runs] if runs else []
    if disturbance.series:
        said.append(f"the series warned of {', '.join(disturbance.series)}")
    return (". Caution: " + " and ".join(said) + "; read it with those warnings") if said else ""
