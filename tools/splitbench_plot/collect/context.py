"""What the machine was like when the figures were taken.

Every reader takes the root of /proc and /sys as a parameter, so that a test can hand it a
small tree of its own, and answers None where the system does not say. Text is read as
UTF-8 whatever the locale, with undecodable bytes replaced.
"""

import datetime
import hashlib
import os
import platform
import socket
import struct
from pathlib import Path
from collections.abc import Collection, Mapping

from ..results.cpu_lists import read_cpu_list
from ..results.fields import TEXT_LIMIT
from ..results.schema import Context, Program

OPENMP_PREFIXES = ("OMP_", "GOMP_")
RUNTIME_PREFIXES = ("KMP_",)  # the other OpenMP runtime's own variables; GOMP_ are above
PathLike = str | Path


def os_text(value: str) -> str:
    """A path or environment value as text: bytes that are not UTF-8 (which Python keeps as
    lone surrogates) are written as \\xNN escapes, so that every file stays valid UTF-8."""
    return value.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")


def _read(path: PathLike) -> str | None:
    try:
        return Path(path).read_text(encoding="utf-8", errors="replace").strip()
    except (OSError, ValueError):
        return None


def cpu_model(proc: PathLike = "/proc") -> str | None:
    text = _read(Path(proc) / "cpuinfo")
    for line in (text or "").splitlines():
        if line.startswith("model name") and ":" in line:
            return line.split(":", 1)[1].strip() or None
    return None


def hypervisor(proc: PathLike = "/proc") -> bool | None:
    """Whether the CPU flags name a hypervisor (the kernel runs as a virtual machine's
    guest); None where they cannot be read, as on CPUs whose cpuinfo lists no flags."""
    text = _read(Path(proc) / "cpuinfo")
    for line in (text or "").splitlines():
        if line.startswith("flags") and ":" in line:
            return "hypervisor" in line.split(":", 1)[1].split()
    return None


def logical_cpus(sys: PathLike = "/sys") -> int | None:
    text = _read(Path(sys) / "devices/system/cpu/online")
    try:
        count = len(read_cpu_list(text)) if text else None
    except ValueError:
        return None
    return count if count and count > 0 else None


def usable_cpu_set() -> Collection[int]:
    """The CPUs this process may run on (its affinity mask), as nproc counts them."""
    return os.sched_getaffinity(0)


def _flag(text: str | None) -> bool | None:
    return {"1": True, "0": False, "on": True, "off": False}.get(text) if text else None


def smt_active(sys: PathLike = "/sys") -> bool | None:
    return _flag(_read(Path(sys) / "devices/system/cpu/smt/active"))


def governor(sys: PathLike = "/sys") -> str | None:
    return _read(Path(sys) / "devices/system/cpu/cpu0/cpufreq/scaling_governor") or None


def boost(sys: PathLike = "/sys") -> bool | None:
    cpu = Path(sys) / "devices/system/cpu"
    state = _flag(_read(cpu / "cpufreq/boost"))
    if state is None:
        no_turbo = _flag(_read(cpu / "intel_pstate/no_turbo"))
        state = None if no_turbo is None else not no_turbo
    return state


def kernel(proc: PathLike = "/proc") -> str | None:
    return _read(Path(proc) / "sys/kernel/osrelease") or platform.release() or None


def hostname(proc: PathLike = "/proc") -> str | None:
    return _read(Path(proc) / "sys/kernel/hostname") or socket.gethostname() or None


def load_average(proc: PathLike = "/proc") -> list[float] | None:
    text = _read(Path(proc) / "loadavg")
    try:
        values = [float(value) for value in text.split()[:3]] if text else None
    except ValueError:
        return None
    return values if values and len(values) == 3 and min(values) >= 0 else None


def _quota_v2(directory: Path) -> float | None:
    fields = (_read(directory / "cpu.max") or "").split()
    if len(fields) == 2 and fields[0] != "max":
        return int(fields[0]) / int(fields[1])
    return None


def _quota_v1(directory: Path) -> float | None:
    quota, period = _read(directory / "cpu.cfs_quota_us"), _read(directory / "cpu.cfs_period_us")
    if quota and period and int(quota) > 0:
        return int(quota) / int(period)
    return None


def cpu_quota(proc: PathLike = "/proc", sys: PathLike = "/sys") -> float | None:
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
            if quota is not None and quota > 0:
                quotas.append(quota)
            if directory == mount or mount not in directory.parents:
                break
            directory = directory.parent
    return min(quotas) if quotas else None


def effective_cpus(usable: int, quota: float | None) -> float:
    """How many CPUs the work can really keep busy: the affinity mask, cut by any quota."""
    if quota is None:
        return usable
    effective = min(usable, quota)
    return int(effective) if float(effective).is_integer() else max(0.001, round(effective, 3))


def openmp_environment(environment: Mapping[str, str],
                       set_by_series: Collection[str] = ()) -> dict[str, str]:
    """The OpenMP variables every run inherited; those that each series sets itself (the
    team of --teams) are recorded with the series instead."""
    return {os_text(name): os_text(value) for name, value in sorted(environment.items())
            if name.startswith(OPENMP_PREFIXES) and name not in set_by_series}


def runtime_environment(environment: Mapping[str, str]) -> dict[str, str]:
    """The OpenMP runtime's own variables that no OMP_ name covers."""
    return {os_text(name): os_text(value) for name, value in sorted(environment.items())
            if name.startswith(RUNTIME_PREFIXES)}


def loader_variable(environment: Mapping[str, str], name: str) -> str | None:
    """LD_PRELOAD or LD_LIBRARY_PATH as the programs inherit it; None when unset."""
    value = environment.get(name)
    return None if value is None else os_text(value)


def elf_sections(path: str, wanted: Collection[str]) -> dict[str, bytes]:
    """The bytes of the named sections of an ELF file; empty when it is not one."""
    try:
        with open(path, "rb") as file:
            data = file.read()
    except OSError:
        return {}
    if data[:4] != b"\x7fELF" or len(data) < 64:
        return {}
    bits64, order = data[4] == 2, "<" if data[5] == 1 else ">"
    found = {}
    try:
        if bits64:
            shoff, = struct.unpack_from(order + "Q", data, 0x28)
            shentsize, shnum, shstrndx = struct.unpack_from(order + "HHH", data, 0x3A)
            header = order + "IIQQQQIIQQ"
        else:
            shoff, = struct.unpack_from(order + "I", data, 0x20)
            shentsize, shnum, shstrndx = struct.unpack_from(order + "HHH", data, 0x2E)
            header = order + "IIIIIIIIII"

        def section(index: int) -> tuple[int, int, int]:
            fields = struct.unpack_from(header, data, shoff + index * shentsize)
            return fields[0], fields[4], fields[5]  # name offset, file offset, size

        _, names_offset, _ = section(shstrndx)
        for index in range(shnum):
            name_offset, offset, size = section(index)
            end = data.index(b"\0", names_offset + name_offset)
            name = data[names_offset + name_offset:end].decode("ascii", "replace")
            if name in wanted:
                found[name] = data[offset:offset + size]
    except (struct.error, ValueError):
        return {}
    return found


def compiler_of(sections: dict[str, bytes]) -> str | None:
    """The compilers that built the file, from the strings of its .comment section. Every
    program links the C runtime's start files, which GCC built: where another compiler is
    named too, that one built the program itself."""
    texts = list(dict.fromkeys(text.decode("utf-8", "replace")
                               for text in sections.get(".comment", b"").split(b"\0") if text))
    own = [text for text in texts if not text.startswith("GCC:")]
    return "; ".join(own or texts) or None


def cut_to(text: str | None, limit: int = TEXT_LIMIT) -> str | None:
    """A text that only describes, cut to what results.json holds, with a note that it was
    cut and from how long."""
    if text is None or len(text) <= limit:
        return text
    note = f" ... (cut from {len(text)} characters)"
    return text[:limit - len(note)] + note


def build_id_of(sections: dict[str, bytes]) -> str | None:
    """The GNU build ID note, which stripping keeps: one build, however it was copied."""
    note = sections.get(".note.gnu.build-id", b"")
    try:
        name_size, desc_size, kind = struct.unpack_from("<III", note, 0)
    except struct.error:
        return None
    start = 12 + (name_size + 3) // 4 * 4
    desc = note[start:start + desc_size]
    if kind != 3 or note[12:12 + name_size] != b"GNU\0" or len(desc) != desc_size \
            or not 1 <= desc_size <= 64:
        return None
    return desc.hex()


def elf_comment(path: str) -> str | None:
    return compiler_of(elf_sections(path, (".comment",)))


def sha256(path: PathLike) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def interpreter_of(path: str) -> str | None:
    """The interpreter a script names on its #! line ('/usr/bin/env bash'), or None."""
    try:
        with open(path, "rb") as file:
            head = file.read(256)
    except OSError:
        return None
    if not head.startswith(b"#!"):
        return None
    line = head[2:].split(b"\n", 1)[0].strip()
    return os_text(line.decode("utf-8", "surrogateescape")) or None


def program(path: str, label: str = "", cpus: str | None = None,
            environment: Mapping[str, str] | None = None) -> Program:
    """The program's identity: its path, its bytes, its build and its compiler (cut to what
    results.json holds), or for a script its interpreter; and what --cpus and --env gave it
    alone."""
    sections = elf_sections(path, (".comment", ".note.gnu.build-id"))
    return Program(label=label, path=os_text(path), sha256=sha256(path),
                   build_id=build_id_of(sections), compiler=cut_to(compiler_of(sections)),
                   interpreter=interpreter_of(path), cpus=cpus,
                   environment={os_text(k): os_text(v) for k, v in environment.items()}
                   if environment else None)


def gather(environment: Mapping[str, str], tool_version: str,
           proc: PathLike = "/proc", sys: PathLike = "/sys",
           set_by_series: Collection[str] = ()) -> Context:
    """The context block of a results file, read at the start of a series."""
    usable = len(usable_cpu_set())
    quota = cpu_quota(proc, sys)
    return Context(
        cpu_model=cpu_model(proc),
        logical_cpus=logical_cpus(sys),
        usable_cpus=usable,
        cpu_quota=None if quota is None else round(quota, 3),
        effective_cpus=effective_cpus(usable, quota),
        smt_active=smt_active(sys),
        governor=governor(sys),
        boost=boost(sys),
        kernel=kernel(proc),
        hostname=hostname(proc),
        probe_version=None,
        load_average=load_average(proc),
        busy_at_start=None,
        omp_environment=openmp_environment(environment, set_by_series),
        ld_preload=loader_variable(environment, "LD_PRELOAD"),
        ld_library_path=loader_variable(environment, "LD_LIBRARY_PATH"),
        runtime_environment=runtime_environment(environment),
        tool_version=tool_version,
        started=datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
    )
