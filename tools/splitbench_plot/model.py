"""A scaling model fitted to the medians: the universal scalability law.

S(N) = N / (1 + sigma (N - 1) + kappa N (N - 1)): sigma is the share of the work that does
not run in parallel, kappa the cost of threads coordinating with each other. With kappa = 0
it is Amdahl's law.
"""

import math
import warnings

import numpy
from scipy.optimize import OptimizeWarning, curve_fit

MIN_POINTS = 3
PROJECTED_THREADS = (16, 32, 64, 128)
# Below this a fitted coefficient is the optimiser's rounding, not a measurement.
NEGLIGIBLE = 1e-8
TOLERANCE = 1e-14


def usl(threads, serial_fraction, contention):
    n = numpy.asarray(threads, dtype=float)
    return n / (1 + serial_fraction * (n - 1) + contention * n * (n - 1))


def fit_stage(points):
    """Fits the law to [(threads, median speedup), ...]; None when it cannot be fitted."""
    threads = numpy.array([p[0] for p in points], dtype=float)
    speedups = numpy.array([p[1] for p in points], dtype=float)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", OptimizeWarning)
        try:
            (sigma, kappa), _ = curve_fit(usl, threads, speedups, p0=(0.01, 0.0001),
                                          bounds=([0, 0], [1, numpy.inf]), xtol=TOLERANCE,
                                          ftol=TOLERANCE, gtol=TOLERANCE)
        except (RuntimeError, ValueError):
            return None
    sigma = 0.0 if sigma < NEGLIGIBLE else float(sigma)
    kappa = 0.0 if kappa < NEGLIGIBLE else float(kappa)
    residual = float(numpy.sum((speedups - usl(threads, sigma, kappa)) ** 2))
    total = float(numpy.sum((speedups - speedups.mean()) ** 2))
    return {
        "serial_fraction": sigma,
        "contention": kappa,
        "r2": (1.0 if residual == 0 else None) if total == 0 else 1 - residual / total,
        "points": len(points),
        "peak_threads": math.sqrt((1 - sigma) / kappa) if kappa > 0 else None,
        "projected": {str(n): float(usl(n, sigma, kappa)) for n in PROJECTED_THREADS},
    }


def fit(rows, effective_cpus):
    """The model of every stage with enough thread counts that the machine could run at once."""
    model = {}
    for stage in sorted({row["stage"] for row in rows}):
        points = [(row["threads"], row["median_speedup"]) for row in rows
                  if row["stage"] == stage and row["threads"] <= effective_cpus]
        if len(points) >= MIN_POINTS:
            fitted = fit_stage(points)
            if fitted is not None:
                model[stage] = fitted
    return model


def left_out(rows, effective_cpus):
    """By stage, the thread counts above the usable CPUs: they measure the machine's size,
    not the work, so the fit leaves them out."""
    above = {}
    for row in rows:
        if row["threads"] > effective_cpus:
            above.setdefault(row["stage"], []).append(row["threads"])
    return above


def describe(stage_name, fitted):
    """The model in words a user can act on."""
    sigma, kappa = fitted["serial_fraction"], fitted["contention"]
    parts = [f"{stage_name}: serial fraction {sigma:.2%}"]
    if kappa == 0:
        parts.append(f"at most {1 / sigma:,.0f}× on any machine" if sigma > 0
                     else "linear scaling: no limit seen")
    else:
        peak = fitted["peak_threads"]
        parts.append(f"contention {kappa:.2g}")
        parts.append(f"peak of {float(usl(peak, sigma, kappa)):.3g}× at "
                     f"{peak:,.0f} threads, slower beyond")
    projected = ", ".join(f"{value:.3g}× at {n}" for n, value in fitted["projected"].items())
    r2 = "n/a" if fitted["r2"] is None else f"{fitted['r2']:.4f}"
    return "; ".join(parts) + f" (projected {projected}; R² {r2}, {fitted['points']} points)"
