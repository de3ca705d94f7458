"""What the OpenMP variables of a program's environment ask of its runtime, as libgomp and
LLVM's libomp read them: whether they bind its threads to CPUs, the team OMP_NUM_THREADS asks
for, and the variables that can hold a team below it."""

from collections.abc import Mapping

from ..limits import THREAD_LIMIT
from ..number_reader import NumberError, integer

BINDING = ("OMP_PROC_BIND", "OMP_PLACES", "GOMP_CPU_AFFINITY")
BINDING_POLICIES = frozenset({"true", "close", "spread", "primary", "master"})
LARGEST = 10 ** 18  # past any thread limit a runtime takes


def proc_bind(value: str) -> bool | None:
    """Whether an OMP_PROC_BIND value binds: True for a policy or a list of them, False for
    false, None for a value the runtimes refuse with a warning."""
    items = [item.strip().lower() for item in value.split(",")]
    if items == ["false"]:
        return False
    return True if all(item in BINDING_POLICIES for item in items) else None


def binding(environment: Mapping[str, str]) -> list[str]:
    """The variables that make the runtime bind the program's threads, as NAME=VALUE: an
    OMP_PROC_BIND that binds, and OMP_PLACES or GOMP_CPU_AFFINITY, which bind where
    OMP_PROC_BIND leaves it to them; OMP_PROC_BIND=false binds nothing, whatever they say."""
    bind = environment.get("OMP_PROC_BIND")
    says = proc_bind(bind) if bind is not None else None
    if says is False:
        return []
    named = ["OMP_PROC_BIND"] if says else []
    named += [name for name in BINDING[1:] if environment.get(name, "").strip()]
    return [f"{name}={environment[name]}" for name in named]


def asked_team(environment: Mapping[str, str]) -> int | None:
    """The team OMP_NUM_THREADS asks for (the first of a nested list), or None where it is
    unset or not a number of threads."""
    value = environment.get("OMP_NUM_THREADS")
    if value is None:
        return None
    try:
        return integer(value.split(",")[0].strip(), 1, THREAD_LIMIT)
    except NumberError:
        return None


def team_caps(environment: Mapping[str, str], asked: int) -> list[str]:
    """The variables, as NAME=VALUE, that can hold a team of `asked` below it: OMP_THREAD_LIMIT
    unless it is a number of `asked` or more, and OMP_DYNAMIC unless it is false (true lets
    the runtime form a smaller team than asked when it finds the machine busy)."""
    caps = []
    limit = environment.get("OMP_THREAD_LIMIT")
    if limit is not None:
        try:
            below = integer(limit.strip(), 0, LARGEST) < asked
        except NumberError:
            below = True
        if below:
            caps.append(f"OMP_THREAD_LIMIT={limit}")
    dynamic = environment.get("OMP_DYNAMIC")
    if dynamic is not None and dynamic.strip().lower() != "false":
        caps.append(f"OMP_DYNAMIC={dynamic}")
    return caps
