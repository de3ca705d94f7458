"""What the machine was like when the figures were taken.

Every reader takes the root of /proc and /sys as a parameter, so that a test can hand it a
small tree of its own, and answers None where the system does not say.
"""

import datetime
import hashlib
import os
import platform
import struct
from pathlib import Path

OPENMP_PREFIXES = ("OMP_", "GOMP_")


def _read(path):
    try:
        return Path(path).read_text(errors="replace").strip()
    except (OSError, ValueError):
        return None


def cpu_model(proc="/proc"):
    text = _read(Path(proc) / "cpuinfo")
    for line in (text or "").splitlines():
        if line.startswith("model name") and ":" in line:
            return line.split(":", 1)[1].strip() or None
    return None


def _count_cpu_list(text):
    """Counts the CPUs of a kernel CPU list such as '0-3,8,10-11'."""
    count = 0
    for item in text.split(","):
        first, _, last = item.partition("-")
        count += int(last or first) - int(first) + 1
    return count


def logical_cpus(sys="/sys"):
    text = _read(Path(sys) / "devices/system/cpu/online")
    try:
        return _count_cpu_list(text) if text else None
    except ValueError:
        return None


def usable_cpus():
    """The CPUs this process may run on, as nproc counts them."""
    return len(os.sched_getaffinity(0))


def _flag(text):
    return {"1": True, "0": False, "on": True, "off": False}.get(text) if text else None


def smt_active(sys="/sys"):
    return _flag(_read(Path(sys) / "devices/system/cpu/smt/active"))


def governor(sys="/sys"):
    return _read(Path(sys) / "devices/system/cpu/cpu0/cpufreq/scaling_governor") or None


def boost(sys="/sys"):
    cpu = Path(sys) / "devices/system/cpu"
    state = _flag(_read(cpu / "cpufreq/boost"))
    if state is None:
        no_turbo = _flag(_read(cpu / "intel_pstate/no_turbo"))
        state = None if no_turbo is None else not no_turbo
    return state


def kernel(proc="/proc"):
    return _read(Path(proc) / "sys/kernel/osrelease") or platform.release() or None


def load_average(proc="/proc"):
    text = _read(Path(proc) / "loadavg")
    try:
        return [float(value) for value in text.split()[:3]] if text else None
    except ValueError:
        return None


def _quota_v2(directory):
    fields = (_read(directory / "cpu.max") or "").split()
    if len(fields) == 2 and fields[0] != "max":
        return int(fields[0]) / int(fields[1])
    return None


def _quota_v1(directory):
    quota, period = _read(directory / "cpu.cfs_quota_us"), _read(directory / "cpu.cfs_period_us")
    if quota and period and int(quota) > 0:
        return int(quota) / int(period)
    return None


def cpu_quota(proc="/proc", sys="/sys"):
    """The CPU quota of this process's cgroup and its ancestors, in CPUs; None if unlimited.

    A quota set on any ancestor limits the process too, so the smallest one on the way up
    to the root counts.
    """
    cgroup_root = Path(sys) / "fs/cgroup"
    mounts = []
    for line in (_read(Path(proc) / "self/cgroup") or "").splitlines():
        number, _, rest = line.partition(":")
        controllers, _, path = rest.partition(":")
        if number == "0" and controllers == "":
            mounts += [(cgroup_root, path, _quota_v2), (cgroup_root / "unified", path, _quota_v2)]
        elif "cpu" in controllers.split(","):
            for name in ("cpu", "cpu,cpuacct", "cpuacct,cpu"):
                mounts.append((cgroup_root / name, path, _quota_v1))
    quotas = []
    for mount, path, reader in mounts:
        directory = mount / path.lstrip("/")
        while True:
            try:
                quota = reader(directory)
            except (ValueError, ZeroDivisionError):
                quota = None
            if quota is not None:
                quotas.append(quota)
            if directory == mount or mount not in directory.parents:
                break
            directory = directory.parent
    return min(quotas) if quotas else None


def effective_cpus(usable, quota):
    """How many CPUs the work can really keep busy: the affinity mask, cut by any quota."""
    if quota is None:
        return usable
    effective = min(usable, quota)
    return int(effective) if float(effective).is_integer() else round(effective, 3)


def openmp_environment(environment):
    return {name: value for name, value in sorted(environment.items())
            if name.startswith(OPENMP_PREFIXES)}


def elf_comment(path):
    """The strings of an ELF file's .comment section (the compilers that built it), or None."""
    try:
        with open(path, "rb") as file:
            data = file.read()
    except OSError:
        return None
    if data[:4] != b"\x7fELF" or len(data) < 64:
        return None
    bits64, order = data[4] == 2, "<" if data[5] == 1 else ">"
    try:
        if bits64:
            shoff, = struct.unpack_from(order + "Q", data, 0x28)
            shentsize, shnum, shstrndx = struct.unpack_from(order + "HHH", data, 0x3A)
            header = order + "IIQQQQIIQQ"
        else:
            shoff, = struct.unpack_from(order + "I", data, 0x20)
            shentsize, shnum, shstrndx = struct.unpack_from(order + "HHH", data, 0x2E)
            header = order + "IIIIIIIIII"

        def section(index):
            fields = struct.unpack_from(header, data, shoff + index * shentsize)
            return fields[0], fields[4], fields[5]  # name offset, file offset, size

        _, names_offset, _ = section(shstrndx)
        for index in range(shnum):
            name_offset, offset, size = section(index)
            end = data.index(b"\0", names_offset + name_offset)
            if data[names_offset + name_offset:end] == b".comment":
                texts = [text.decode("utf-8", "replace")
                         for text in data[offset:offset + size].split(b"\0") if text]
                return "; ".join(dict.fromkeys(texts)) or None
    except (struct.error, ValueError):
        return None
    return None


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def gather(program, environment, tool_version, proc="/proc", sys="/sys"):
    """The context block of a results file, read at the start of a series."""
    usable = usable_cpus()
    quota = cpu_quota(proc, sys)
    return {
        "cpu_model": cpu_model(proc),
        "logical_cpus": logical_cpus(sys),
        "usable_cpus": usable,
        "cpu_quota": None if quota is None else round(quota, 3),
        "effective_cpus": effective_cpus(usable, quota),
        "smt_active": smt_active(sys),
        "governor": governor(sys),
        "boost": boost(sys),
        "kernel": kernel(proc),
        "load_average": load_average(proc),
        "omp_environment": openmp_environment(environment),
        "program": {
            "path": str(program),
            "sha256": sha256(program),
            "compiler": elf_comment(program),
        },
        "tool_version": tool_version,
        "started": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
    }
