"""The README and the docs pages keep their word: every command of the README runs as
written (the stand-in in place of a program, so that it is quick), prints the line the
README shows under it, names presets and files that exist, and the counts the pages give
are the suite's own."""

import json
import os
import re
import shlex
import subprocess
import unittest
from pathlib import Path

from support import HERE, STANDIN, run_in_process, temporary_folder
from splitbench_plot.present.headline_figures import LOSS_WORDS

SOURCE = HERE.parents[1]
README = SOURCE / "README.md"
PAGES = [README, *sorted((SOURCE / "docs").glob("*.md"))]
PROBE = os.environ.get("SPLITBENCH_PROBE", "")
BINARY = os.environ.get("SPLITBENCH_BINARY", "")
PROGRAMS = ("build/driver/splitbench", "build-clang/driver/splitbench")
MEASURING = ("--compare", "--history", "--fleet", "--from", "--check", "--resume")
# What a build preset of the README runs, as the tool's command (tools/CMakeLists.txt).
PRESETS = {"cmake --build --preset plot":
           "tools/splitbench-plot --bin build/driver/splitbench -o plot"}


def commands(text):
    """Each command of the page's sh blocks and table cells, with the output block shown
    right after its block (or None)."""
    found = []
    blocks = list(re.finditer(r"^```(\w*)\n(.*?)^```\n", text, re.M | re.S))
    for index, block in enumerate(blocks):
        if block[1] != "sh":
            continue
        following = blocks[index + 1] if index + 1 < len(blocks) else None
        shown = (following[2] if following and following[1] == ""
                 and not text[block.end():following.start()].strip() else None)
        lines = block[2].replace("\\\n", " ").splitlines()
        found += [(line, shown if line == lines[-1] else None) for line in lines]
    found += [(cell, None) for cell in re.findall(r"\| `(tools/splitbench-plot [^`]+)` \|", text)]
    return found


def quick(words, folder):
    """The command's words with the stand-in for every program, its folders in `folder`,
    and a probe's work cut to one round of two counts."""
    words = [str(STANDIN) if word in PROGRAMS else word for word in words]
    words = [re.sub(rf"=({'|'.join(PROGRAMS)})$", f"={STANDIN}", word) for word in words]
    for index, word in enumerate(words[:-1]):
        if word == "-o":
            words[index + 1] = str(folder / words[index + 1])
    if "--explain" in words:
        at = words.index("--explain")
        words[at + 1] = "1,2"
        if "-n" in words:
            words[words.index("-n") + 1] = "1"
        words += ["--probe", PROBE]
    elif not any(word in MEASURING for word in words) and "--bin" not in words:
        words += ["--bin", str(STANDIN)]
    return words


# Words of a headline that other runs fill in otherwise: which part was lost most, and
# which curve did best.
CHOICES = [list(LOSS_WORDS.values()), ["std::thread", "OpenMP static", "OpenMP"]]


def form(line):
    """A pattern of the line's words with every figure, and every word the data chooses,
    free to differ."""
    pattern = "".join(r"\d+(?:\.\d+)?" if index % 2 else re.escape(part)
                      for index, part in enumerate(re.split(r"(\d+(?:\.\d+)?)", line.strip())))
    for words in CHOICES:
        either = "(?:" + "|".join(map(re.escape, words)) + ")"
        for word in sorted(words, key=len, reverse=True):
            if re.escape(word) in pattern:
                pattern = pattern.replace(re.escape(word), either)
                break
    return pattern.replace(r"\ rounds", r"\ rounds?").replace(r"\ runs", r"\ runs?")


class ReadmeCommands(unittest.TestCase):
    def found(self, pattern, text, flags=0):
        match = re.search(pattern, text, flags)
        if match is None:
            self.fail(f"{pattern!r} is not found")
        return match

    @unittest.skipUnless(PROBE, "SPLITBENCH_PROBE names no built probe")
    def test_every_command_of_the_tool_runs_and_prints_what_the_readme_shows(self):
        tool_commands = [(PRESETS.get(line, line), shown)
                         for line, shown in commands(README.read_text())
                         if line.startswith("tools/splitbench-plot ") or line in PRESETS]
        self.assertGreaterEqual(len(tool_commands), 3)
        folder = temporary_folder(self)
        for line, shown in tool_commands:
            with self.subTest(line):
                words = quick(shlex.split(line)[1:], folder)
                result = run_in_process(*words, cwd=SOURCE)
                self.assertEqual(result.returncode, 0, result.stderr)
                if shown is not None:
                    expected = shown.splitlines()
                    printed = result.stdout.splitlines()[:len(expected)]
                    self.assertEqual(len(printed), len(expected), result.stdout)
                    # The lines come highest first, so that which is first may differ.
                    forms = "|".join(f"(?:{form(said)})" for said in expected)
                    for line in printed:
                        self.assertRegex(line, f"^(?:{forms})$")

    def test_the_plot_preset_runs_the_tool_as_said(self):
        target = self.found(r"add_custom_target\(plot\n(.*?)\)\n",
                            (SOURCE / "tools" / "CMakeLists.txt").read_text(), re.S)
        words = target[1].split()
        self.assertEqual(words[words.index("--bin") - 1:words.index("DEPENDS")],
                         ["${CMAKE_CURRENT_SOURCE_DIR}/splitbench-plot", "--bin",
                          "$<TARGET_FILE:splitbench>", "-o", "${CMAKE_BINARY_DIR}/plot"])

    def test_every_preset_and_target_it_names_exists(self):
        presets = json.loads((SOURCE / "CMakePresets.json").read_text())
        kinds = {"": "configurePresets", "--build": "buildPresets",
                 "--workflow": "workflowPresets"}
        named = {kind: {preset["name"] for preset in presets[key]}
                 for kind, key in kinds.items()}
        for page in PAGES:
            for found in re.finditer(r"cmake (--build |--workflow )?--preset ([a-z]\w*)",
                                     page.read_text()):
                with self.subTest(page=page.name, command=found[0]):
                    self.assertIn(found[2], named[(found[1] or "").strip()])

    def test_every_file_and_link_it_names_exists(self):
        named = 0
        for page in PAGES:
            text = page.read_text()
            targets = re.findall(r"\]\(([^)#\s]+)(?:#[^)]*)?\)", text)
            targets += re.findall(r"man -l (man/[\w.-]+)", text)
            targets += re.findall(r"source (packaging/[\w/.-]+)", text)
            named += len(targets)
            for target in targets:
                with self.subTest(page=page.name, target=target):
                    base = SOURCE if target.startswith(("man/", "packaging/")) else page.parent
                    self.assertTrue((base / target).exists())
        self.assertGreater(named, 10)

    def test_every_anchor_it_links_to_is_a_heading(self):
        for page in PAGES:
            for name, anchor in re.findall(r"\]\(([\w./-]*\.md)?#([\w-]+)\)", page.read_text()):
                target = page.parent / name if name else page
                headings = {re.sub(r"[^\w\- ]", "", heading).strip().lower().replace(" ", "-")
                            for heading in re.findall(r"^#+ (.+)$", target.read_text(), re.M)}
                with self.subTest(page=page.name, anchor=anchor):
                    self.assertIn(anchor, headings)

    @unittest.skipUnless(BINARY, "SPLITBENCH_BINARY names no build")
    def test_the_count_of_tests_is_the_suites(self):
        build = Path(BINARY).resolve().parents[1]
        listed = subprocess.run(["ctest", "--test-dir", str(build), "-N"], capture_output=True,
                                text=True, check=True).stdout
        total = int(self.found(r"Total Tests: (\d+)", listed)[1])
        said = self.found(r"The test command runs (\d+) tests",
                          (SOURCE / "docs" / "measurements.md").read_text())
        self.assertEqual(int(said[1]), total)


if __name__ == "__main__":
    unittest.main()
