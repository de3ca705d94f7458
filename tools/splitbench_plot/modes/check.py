"""--check: the machine as a run would see it, printed before any run."""

import os
import textwrap

from ..collect.machine_check import check_machine
from ..console import print_stdout, say


NOTE_WIDTH = 95  # characters of a line the notes wrap to, beside the names


def run(quiet: bool) -> int:
    findings = check_machine(dict(os.environ))
    width = max(len(one.name) for one in findings)
    lines = []
    for one in findings:
        lines.append(f"{one.name:<{width}}  {one.value}")
        if one.advice:
            lines.append(f"{'':<{width}}  -> {one.advice}")
        if one.note:
            lines += [f"{'':<{width}}     {part}"
                      for part in textwrap.wrap(one.note, max(40, NOTE_WIDTH - width))]
    failed = None if quiet else print_stdout("\n".join(lines) + "\n")
    if failed:
        say(failed)
        return 1
    attention = sum(1 for one in findings if one.advice)
    say(f"{attention} finding{'s' if attention != 1 else ''} to look at before a run"
        if attention else "nothing to look at before a run")
    return 0
