"""The package's bash completion, held to the commands' own options: the parser of
splitbench-plot and the probe's --help."""

import argparse
import os
import re
import shutil
import subprocess
import unittest

from support import HERE
from splitbench_plot.cli import parser

COMPLETIONS = HERE.parents[1] / "packaging" / "completions"
PROBE = os.environ.get("SPLITBENCH_PROBE", "")


def complete(command: str, *words: str) -> list[str]:
    """What bash offers for the last of `words` after `command`, with the package's file."""
    function = "_" + command.replace("-", "_")
    script = (f'source "{COMPLETIONS / command}"\n'
              'COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))\n'
              f'{function}\nprintf "%s\\n" "${{COMPREPLY[@]}}"\n')
    done = subprocess.run(["bash", "-c", script, "bash", command, *words], capture_output=True,
                          text=True, check=True)
    return [line for line in done.stdout.splitlines() if line]


def parser_options() -> tuple[set[str], set[str]]:
    """Every option of the parser, and those that take a value."""
    every, valued = set(), set()
    for action in parser()._actions:
        every |= set(action.option_strings)
        if action.nargs != 0 and not isinstance(action, (argparse._HelpAction,
                                                         argparse._VersionAction)):
            valued |= set(action.option_strings)
    return every, valued


@unittest.skipUnless(shutil.which("bash"), "bash is not installed")
class Completion(unittest.TestCase):
    def test_every_option_of_the_parser_and_no_other(self):
        every, valued = parser_options()
        self.assertEqual(set(complete("splitbench-plot", "-")), every)
        for option in sorted(valued):
            with self.subTest(option):
                offered = complete("splitbench-plot", option, "")
                self.assertFalse([word for word in offered if word.startswith("-")],
                                 f"{option} takes a value, not another option")

    def test_values(self):
        folder = HERE / "fixtures"
        some = sorted(folder.iterdir())[0]
        cases = {
            "a schedule": (("--schedule", "g"), ["guided"]),
            "a schedule after another": (("--schedule", "static,dyn"), ["static,dynamic"]),
            "an option by its start": (("--fail",), ["--fail-on-outlier", "--fail-on-slower"]),
            "a folder": (("-o", str(folder)[:-2]), [str(folder)]),
            "a program after its label": (("--bin", f"gcc={str(some)[:-1]}"), [f"gcc={some}"]),
            "no label": (("--bin", str(some)[:-1]), [str(some)]),
        }
        for name, (words, expected) in cases.items():
            with self.subTest(name):
                self.assertEqual(sorted(complete("splitbench-plot", *words)), expected)

    def test_splitbench_takes_nothing(self):
        done = subprocess.run(["bash", "-c", f'source "{COMPLETIONS / "splitbench"}"; '
                               "complete -p splitbench"], capture_output=True, text=True,
                              check=True)
        self.assertEqual(done.stdout.strip(), "complete -W '' splitbench")

    @unittest.skipUnless(PROBE and os.path.isfile(PROBE), "SPLITBENCH_PROBE names no probe")
    def test_every_option_of_the_probe(self):
        usage = subprocess.run([PROBE, "--help"], capture_output=True, text=True,
                               check=True).stdout
        options = set(re.findall(r"^  (--[a-z-]+)", usage, re.M))
        self.assertIn("--schedule", options)
        self.assertEqual(set(complete("splitbench-probe", "--")), options)
        self.assertEqual(complete("splitbench-probe", "--schedule", "dynamic,s"),
                         ["dynamic,static"])
        self.assertEqual(complete("splitbench-probe", "--threads", ""), [])


if __name__ == "__main__":
    unittest.main()
