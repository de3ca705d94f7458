"""The package's bash completion, held to the commands' own options: the parser of
splitbench-plot and the probe's --help; and what a real interactive bash inserts with it."""

import argparse
import fcntl
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import termios
import unittest

from support import HERE, temporary_folder
from splitbench_plot.cli import parser

COMPLETIONS = HERE.parents[1] / "packaging" / "completions"
PROBE = os.environ.get("SPLITBENCH_PROBE", "")
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"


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


class InteractiveBash:
    """An interactive bash on a pseudo-terminal, started with `setup` as its rc file, in
    which a line is typed as a person types it."""

    READY = b"@ready@\r\n"  # printed before each prompt (PROMPT_COMMAND), never redrawn

    def __init__(self, folder, setup):
        rc = folder / "rc"
        rc.write_text(setup + "PS1='$ '\nPROMPT_COMMAND='printf \"@ready@\\n\"'\n"
                      "bind 'set enable-bracketed-paste off'\n"
                      # Ctrl-X prints the line as bash holds it, before it is run.
                      "bind -x '\"\\C-x\": printf \"@line@%s@end@\\n\" \"$READLINE_LINE\"'\n"
                      "splitbench-plot() { printf '@args@'; printf '[%s]' \"$@\"; echo; }\n")
        environment = {"PATH": os.environ["PATH"], "HOME": str(folder), "TERM": "dumb",
                       "INPUTRC": "/dev/null", "LC_ALL": "C.UTF-8"}
        self.pid, self.terminal = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(folder / "here")
                os.execvpe("bash", ["bash", "--noprofile", "--rcfile", str(rc), "-i"],
                           environment)
            finally:
                os._exit(127)
        fcntl.ioctl(self.terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 300, 0, 0))
        self.output = b""
        self.read_until(self.READY)

    def read_until(self, marker):
        while marker not in self.output:
            ready, _, _ = select.select([self.terminal], [], [], 60)
            if not ready:
                raise AssertionError(f"bash printed no {marker!r}: {self.output!r}")
            self.output += os.read(self.terminal, 4096)
        before, _, self.output = self.output.partition(marker)
        return before.decode()

    def complete_and_run(self, partial):
        """Types `partial`, Tab and Enter: the line bash completed, and the words the
        command was given."""
        os.write(self.terminal, partial.encode() + b"\t\x18")
        line = self.read_until(b"@end@").rpartition("@line@")[2]
        os.write(self.terminal, b"\r")
        ran = self.read_until(self.READY)
        return line, re.findall(r"\[([^]]*)\]", ran.rpartition("@args@")[2])

    def close(self):
        os.write(self.terminal, b"exit\r")
        try:
            while os.read(self.terminal, 4096):
                pass
        except OSError:  # the terminal's other side closed with bash
            pass
        os.close(self.terminal)
        os.waitpid(self.pid, 0)


@unittest.skipUnless(shutil.which("bash"), "bash is not installed")
class TypedInBash(unittest.TestCase):
    """A partial word and Tab in a real bash, with and without bash-completion, and where
    COMP_WORDBREAKS does not split at = and :. What is inserted must run as the name it
    stands for: quoted, a folder ended by / (to go on into it), a file by a space."""

    CASES = {
        "a folder named as a command": (
            "-o x", r"-o x\$\(touch\ PWNED\)/", ["-o", "x$(touch PWNED)/"]),
        "a folder with a space": ("-o my", r"-o my\ dir/", ["-o", "my dir/"]),
        "a folder": ("--resume resu", "--resume results/", ["--resume", "results/"]),
        "a folder after a label": ("--bin gcc=bui", "--bin gcc=build/", ["--bin", "gcc=build/"]),
        "a program after a label": ("--bin gcc=build/pro", "--bin gcc=build/program ",
                                    ["--bin", "gcc=build/program"]),
        "a program": ("--probe build/pro", "--probe build/program ",
                      ["--probe", "build/program"]),
    }

    def typed(self, setup):
        folder = temporary_folder(self)
        here = folder / "here"
        for name in ("x$(touch PWNED)", "my dir", "results", "build"):
            (here / name).mkdir(parents=True)
        (here / "build" / "program").write_text("")
        bash = InteractiveBash(folder, setup + f'source "{COMPLETIONS / "splitbench-plot"}"\n')
        try:
            for name, (partial, line, words) in self.CASES.items():
                with self.subTest(name):
                    typed, given = bash.complete_and_run(f"splitbench-plot {partial}")
                    ran = (here / "PWNED").exists()  # the folder's name ran as a command
                    (here / "PWNED").unlink(missing_ok=True)
                    self.assertEqual((typed, given, ran), (f"splitbench-plot {line}", words,
                                                           False))
        finally:
            bash.close()

    @unittest.skipUnless(os.path.isfile(BASH_COMPLETION), "bash-completion is not installed")
    def test_with_bash_completion(self):
        self.typed(f'source "{BASH_COMPLETION}"\n')

    def test_without_bash_completion(self):
        self.typed("")

    def test_where_bash_splits_no_words_at_equals_or_colons(self):
        self.typed("COMP_WORDBREAKS=${COMP_WORDBREAKS//[=:]/}\n")


if __name__ == "__main__":
    unittest.main()
