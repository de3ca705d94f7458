"""The lines the program prints, written once: the build generates the program's line forms
from this file, and the harness's report grammar is read from the same forms, so that a
line is changed here alone. Keep each a plain `NAME = "form"` line; a form names its
figures in braces, from FIGURES in stages.py, and holds no quote or backslash."""

HEADER_LINE = "Considering arrays of size {elements}"
SEQUENTIAL_LINE = "Runtime for sequential version: {micros}us {nanos}ns/op"
THREADS_LINE = "Runtime for {threads} threads: {micros}us {nanos}ns/op - Speedup = {speedup}"
# The OpenMP line always names the team the stage expects, whatever team ran.
OPENMP_LINE = "Runtime for OpenMP with {team} threads: {micros}us {nanos}ns/op - Speedup = {speedup}"  # noqa: E501
TEAM_WARNING_LINE = "OpenMP used {threads} threads (expected {team} threads) ..."
MISMATCH_LINE = "Problem with algorithm : {count} differences with Original Algorithm."
PROMPT_LINE = "Press ENTER to close window..."
