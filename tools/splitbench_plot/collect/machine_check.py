"""--check: the machine as a run would see it, before any run, each finding with what to do.

The readings are the ones a series records in its context and noise samples, taken the
same way: the CPUs this tool may use and their quota, SMT, the governor and boost, other
processes' CPU use and the hypervisor's steal over a short sample, the OpenMP environment,
and the CPUs the program would start on. Beside them, whether the CPU flags name a
hypervisor, which says what a governor and boost 'not known' mean and what to do instead.
"""

import os
import time
from dataclasses import dataclass
from collections.abc import Mapping

from ..results import openmp
from ..results.cpu_lists import cpu_list_text
from . import context
from .runner import START_SAMPLE_SECONDS, cpu_times, other_busy_cpus, steal_share

BUSY_LIMIT = 0.5  # CPUs, as the busy and load warnings count them
STEAL_LIMIT = 0.02


# Without cpufreq in /sys the clock is not this system's to read or set: on a virtual
# machine the host sets it, elsewhere the firmware or a kernel without a frequency driver.
# The figures' steadiness has to come from how the runs are taken instead.
INSTEAD = ("watch steal below (the steal warning counts it in every run), run when the "
           "machine is quiet (--wait-idle waits for it), take more runs (-n, --precision), "
           "and guard a change with programs in alternating rounds (--bin A --bin B), so "
           "that a change of clock lands on both")
UNKNOWN_BOOST = ("no boost switch is shown (cpufreq/boost, intel_pstate/no_turbo): whether "
                 "one thread runs at a higher clock than many is not known; a superlinear "
                 "warning after a run says it did")


def unknown_clock(guest: bool | None) -> str:
    """What a governor and boost 'not known' mean, and what to do instead."""
    if guest:
        where = ("this virtual machine shows no cpufreq: the host sets the clock and boost, "
                 "and may share these CPUs with other guests")
    elif guest is None:
        where = ("this system shows no cpufreq (a virtual machine, most often; else firmware "
                 "that keeps the clock, or a kernel without a frequency driver for this CPU)")
    else:
        where = ("this system shows no cpufreq: firmware keeps the clock, the kernel has no "
                 "frequency driver for this CPU, or a hypervisor does not name itself")
    return f"{where}, so neither can be read or set here; instead, {INSTEAD}"


@dataclass
class Finding:
    name: str
    value: str
    advice: str | None = None  # None: nothing to do
    note: str | None = None  # what a value means, where nothing is to be done about it


def check_machine(environment: Mapping[str, str], proc: str = "/proc", sys_root: str = "/sys",
                  seconds: float = START_SAMPLE_SECONDS) -> list[Finding]:
    usable = sorted(context.usable_cpu_set())
    quota = context.cpu_quota(proc, sys_root)
    effective = context.effective_cpus(len(usable), quota)
    logical = context.logical_cpus(sys_root)
    found = [Finding("CPU", context.cpu_model(proc) or "not known")]
    fewer = logical is not None and len(usable) < logical
    found.append(Finding(
        "CPUs this tool may use", f"{len(usable)} ({cpu_list_text(usable)}) of "
        f"{logical if logical is not None else 'an unknown number of'} logical CPUs",
        "an affinity mask (taskset, a cgroup's cpuset) leaves out the others; run "
        "unconfined to measure the whole machine" if fewer else None))
    found.append(Finding(
        "CPU quota", "none" if quota is None else f"{quota:g} CPUs (effective {effective:g})",
        None if quota is None or quota >= len(usable) else
        f"the cgroup's quota lets only {effective:g} CPUs' worth of time through; thread "
        f"counts above it share it"))
    smt = context.smt_active(sys_root)
    found.append(Finding(
        "SMT", "not known" if smt is None else "active" if smt else "off",
        "sibling threads share a core, so the speedup bends past the core count; turn SMT "
        "off, or read the curve with it in mind" if smt else None))
    governor = context.governor(sys_root)
    boost = context.boost(sys_root)
    guest = context.hypervisor(proc)
    found.append(Finding(
        "virtual machine", "yes (the CPU flags name a hypervisor)" if guest
        else "not known" if guest is None else "no"))
    found.append(Finding(
        "governor", governor or "not known",
        "set it with 'cpupower frequency-set -g performance' where you may, or the clock "
        "changes between and within passes" if governor not in (None, "performance")
        else None, unknown_clock(guest) if governor is None else None))
    found.append(Finding(
        "boost", "not known" if boost is None else "on" if boost else "off",
        "one thread runs faster than many, which bends the curve down; turn boost off for "
        "steady figures" if boost else None,
        UNKNOWN_BOOST if boost is None and governor is not None else None))
    before, own, started = cpu_times(proc, usable), os.times(), time.monotonic()
    time.sleep(seconds)
    after, done = cpu_times(proc, usable), os.times()
    busy = other_busy_cpus(before, after, done.user + done.system - own.user - own.system,
                           time.monotonic() - started, effective)
    found.append(Finding(
        f"other processes' CPUs ({seconds:g} s sample)",
        "not known" if busy is None else f"{busy:.2g}",
        "they take CPUs from the passes; stop them, wait until the machine is idle (ps, "
        "top), or let each run wait for it (--wait-idle SECONDS)"
        if busy is not None and busy > BUSY_LIMIT else None))
    stolen = steal_share(before, after)
    found.append(Finding(
        "steal", "not known" if stolen is None else f"{stolen:.1%}",
        "the hypervisor takes CPU time from this virtual machine; run on a dedicated or less "
        "crowded one" if stolen is not None and stolen > STEAL_LIMIT else None))
    omp = context.openmp_environment(environment)
    binding = openmp.binding(omp)
    found.append(Finding(
        "OpenMP environment", " ".join(f"{k}={v}" for k, v in omp.items()) or "none",
        f"{' and '.join(binding)} makes the OpenMP runtime bind the program's first thread, "
        f"and every std::thread started after that inherits its CPU set (the pinned "
        f"warning); unset it, or set OMP_PROC_BIND=false" if binding else None))
    found.append(Finding(
        "the program would start on", f"CPUs {cpu_list_text(usable)}"
        + (", then its first thread bound by the OpenMP runtime" if binding else ""),
        None))
    return found
