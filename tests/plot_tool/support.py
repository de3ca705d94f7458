"""What the chart tool's tests share: the package, the command, stand-ins and saved results."""

import contextlib
import html
import io
import json
import locale
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import warnings
from collections.abc import Iterator
from pathlib import Path
from unittest import mock

HERE = Path(__file__).resolve().parent
TOOL = HERE.parents[1] / "tools" / "splitbench-plot"
STANDIN = HERE / "standin.py"
FIXTURES = HERE / "fixtures"
sys.path.insert(0, str(TOOL.parent))
os.environ["SPLITBENCH_STANDIN_TOOLS"] = str(TOOL.parent)

BINARY = os.environ.get("SPLITBENCH_BINARY", "")


def fixture(name):
    return (FIXTURES / name).read_text()


def temporary_folder(test):
    folder = Path(tempfile.mkdtemp(prefix="splitbench-plot-test-"))
    test.addCleanup(shutil.rmtree, folder, ignore_errors=True)
    return folder


def run_tool(*arguments, cwd=None, timeout=300, prefix=(), tool=TOOL, **environment):
    """Runs the command as a user would, after `prefix` (taskset, say); `environment` adds
    or replaces variables."""
    env = dict(os.environ, OMP_NUM_THREADS="4", **environment)
    return subprocess.run([*prefix, str(tool), *map(str, arguments)], capture_output=True,
                          text=True, env=env, stdin=subprocess.DEVNULL, cwd=cwd,
                          timeout=timeout, check=False)


def run_in_process(*arguments: object, cwd: str | os.PathLike[str] | None = None,
                   **environment: str) -> subprocess.CompletedProcess[str]:
    """Runs the command in this interpreter, as run_tool runs it in a process of its own
    (without a time limit), so that scipy is imported once for the whole suite: what the
    command changes for the process is put back afterwards. A case that needs a process of
    its own (a signal, a closed or full standard stream, a resource limit, the interpreter's
    locale or environment) goes through run_tool."""
    from splitbench_plot import cli

    argv = [str(argument) for argument in arguments]
    encoding = locale.getpreferredencoding(False)
    stdout = io.TextIOWrapper(io.BytesIO(), encoding=encoding, line_buffering=True)
    stderr = io.TextIOWrapper(io.BytesIO(), encoding=encoding, line_buffering=True)
    with contextlib.ExitStack() as stack:
        stack.enter_context(mock.patch.dict(os.environ, OMP_NUM_THREADS="4", **environment))
        stack.enter_context(mock.patch.object(sys, "argv", [str(TOOL), *argv]))
        stack.enter_context(contextlib.redirect_stdout(stdout))
        stack.enter_context(contextlib.redirect_stderr(stderr))
        stack.enter_context(contextlib.chdir(cwd if cwd is not None else os.getcwd()))
        stack.enter_context(_interpreter_warning_filters())
        stack.enter_context(_signals_kept())
        stack.enter_context(_standard_descriptors_kept())
        try:
            status = cli.main(argv)
        except SystemExit as stop:
            status = _exit_status(stop.code, stderr)
    return subprocess.CompletedProcess([str(TOOL), *argv], status,
                                       _captured(stdout, encoding), _captured(stderr, encoding))


def _exit_status(code: object, stderr: io.TextIOBase) -> int:
    """The status the interpreter exits with for sys.exit(code)."""
    if code is None:
        return 0
    if isinstance(code, int):
        return code
    stderr.write(f"{code}\n")
    return 1


def _captured(stream: io.TextIOWrapper, encoding: str) -> str:
    stream.flush()
    buffer = stream.buffer
    assert isinstance(buffer, io.BytesIO)
    return buffer.getvalue().decode(encoding)


@contextlib.contextmanager
def _interpreter_warning_filters() -> Iterator[None]:
    """The warning filters of a fresh interpreter: unittest's runner shows every warning."""
    with warnings.catch_warnings():
        warnings.resetwarnings()
        for category in (DeprecationWarning, PendingDeprecationWarning, ImportWarning,
                         ResourceWarning):
            warnings.simplefilter("ignore", category)
        yield


@contextlib.contextmanager
def _signals_kept() -> Iterator[None]:
    """Puts back the signal handlers, the signal mask and the wakeup descriptor as they
    were."""
    handlers = {number: signal.getsignal(number) for number in signal.valid_signals()}
    mask = signal.pthread_sigmask(signal.SIG_BLOCK, ())
    wakeup = signal.set_wakeup_fd(-1)
    signal.set_wakeup_fd(wakeup)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, mask)
        signal.set_wakeup_fd(wakeup)
        for number, handler in handlers.items():
            if handler is not None and signal.getsignal(number) is not handler:
                signal.signal(number, handler)


@contextlib.contextmanager
def _standard_descriptors_kept() -> Iterator[None]:
    """Closes again the descriptors 0 to 2 that were closed before and that the tool filled
    with /dev/null."""
    closed = []
    for number in (0, 1, 2):
        try:
            os.fstat(number)
        except OSError:
            closed.append(number)
    try:
        yield
    finally:
        for number in closed:
            with contextlib.suppress(OSError):
                os.close(number)


def folder_state(folder):
    """Every file below `folder` with its bytes, to show that a failed call left it alone."""
    return {str(p.relative_to(folder)): p.read_bytes()
            for p in sorted(Path(folder).rglob("*")) if p.is_file()}


def results_document(speedups, cpu="Test CPU", sha="a" * 64, effective=8, omp=None,
                     schema=2, build_id=None, label="", team=None, **context):
    """A results file's content for runs whose std::thread speedups are given per run:
    speedups = [{threads: speedup, ...}, ...], one mapping per run; with `team`, each run
    also has an OpenMP pass of that team, at 0.9 of the team. `context` replaces context
    fields; schema 1 leaves out the fields that schema 2 added."""
    runs = []
    for index, per_threads in enumerate(speedups, start=1):
        passes = [{"stage": "sequential", "threads": 1, "micros": 880000,
                   "ns_per_element": 426, "speedup": 1.0}]
        passes += [{"stage": "threads", "threads": t, "micros": int(880000 / s),
                    "ns_per_element": int(880000 / s * 1000 / 2062336), "speedup": s}
                   for t, s in sorted(per_threads.items())]
        if team is not None:
            speedup = 0.9 * team
            passes.append({"stage": "openmp", "threads": team,
                           "micros": round(880000 / speedup), "ns_per_element": 47,
                           "speedup": speedup})
        runs.append({"series": 0, "index": index, "valid": True, "reason": None,
                     "passes": passes,
                     "noise": {"steal_share": 0.0, "other_busy_cpus": 0.0,
                               "involuntary_switches": 3}})
    document = {
        "schema": schema,
        "context": {"cpu_model": cpu, "logical_cpus": 8, "usable_cpus": 8,
                    "cpu_quota": None, "effective_cpus": effective, "smt_active": False,
                    "governor": "performance", "boost": None, "kernel": "6.1.0",
                    "hostname": "testhost", "load_average": [0.1, 0.1, 0.1],
                    "busy_at_start": 0.0, "omp_environment": omp or {},
                    "tool_version": "1.0.0", "started": "2026-12-01T10:00:00+00:00"},
        "programs": [{"label": label, "path": "/usr/bin/splitbench", "sha256": sha,
                      "build_id": build_id, "compiler": "GCC: (Debian 12.2.0-14) 12.2.0"}],
        "series": [{"label": "", "environment": {}, "program": 0}],
        "runs": runs,
        "stopped": None,
    }
    document["context"].update(context)
    if schema == 1:
        for key in ("hostname", "busy_at_start"):
            del document["context"][key]
        program = document.pop("programs")[0]
        del program["build_id"], program["label"]
        document["context"]["program"] = program
        del document["stopped"]
        del document["series"][0]["program"]
        for run in runs:
            del run["reason"]
    return document


def saved_results(folder, speedups, **options):
    """Writes folder/results.json (see results_document) and returns its content."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    document = results_document(speedups, **options)
    (folder / "results.json").write_text(json.dumps(document))
    return document


def svg_texts(path):
    """Every text of a gnuplot SVG with where it is drawn: (x, y, anchor, words)."""
    found = re.findall(r'<g transform="translate\(([\d.]+),([\d.]+)\)"[^>]*text-anchor="(\w+)"'
                       r'>\s*<text>(.*?)</text>', Path(path).read_text(), re.S)
    return [(float(x), float(y), anchor, html.unescape(words)) for x, y, anchor, words in found]


def svg_size(path):
    """A gnuplot SVG's width and height."""
    box = re.search(r'viewBox="0 0 ([\d.]+) ([\d.]+)"', Path(path).read_text())
    assert box is not None
    return float(box[1]), float(box[2])


def wait_until(ready, seconds=60.0):
    """Waits until ready() is true, for at most `seconds`: a loaded machine may be slow to
    start the tool and its program."""
    deadline = time.monotonic() + seconds
    while not ready() and time.monotonic() < deadline:
        time.sleep(0.05)
