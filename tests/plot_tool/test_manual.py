"""The manual pages: they render cleanly, name every option, and carry the project's version."""

import os
import re
import shutil
import subprocess
import unittest

from support import HERE
from splitbench_plot import VERSION
from splitbench_plot.options import OPTIONS

SOURCE = HERE.parents[1]
PAGES = [SOURCE / "man" / "splitbench.1", SOURCE / "man" / "splitbench-plot.1",
         SOURCE / "man" / "splitbench-probe.1"]


def plain(page):
    """The page's text with roff's escaped hyphens made plain."""
    return page.read_text().replace("\\-", "-")


class ManualPages(unittest.TestCase):
    @unittest.skipUnless(shutil.which("man"), "man is not installed")
    def test_pages_render_without_a_warning(self):
        for page in PAGES:
            with self.subTest(page.name):
                result = subprocess.run(["man", "--warnings", "-l", str(page)],
                                        capture_output=True, text=True, check=False,
                                        env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")
                self.assertIn("EXIT STATUS", result.stdout)

    def test_no_section_is_given_twice(self):
        for page in PAGES:
            with self.subTest(page.name):
                headings = re.findall(r"^\.S[HS] (.+)$", page.read_text(), re.M)
                self.assertEqual([h for h in headings if headings.count(h) > 1], [])

    def test_every_option_of_the_parser_is_in_the_tools_page(self):
        text = plain(PAGES[1])
        described = text[text.index(".SH OPTIONS"):text.index(".SH FILES")]
        options = [flag for option in OPTIONS for flag in option.flags] + ["--version"]
        self.assertIn("--compare", options)
        for option in options:
            with self.subTest(option):
                found = re.search(rf"(?<![\w-]){re.escape(option)}(?![\w-])", described)
                self.assertTrue(found, f"{option} is not described under OPTIONS")

    def test_every_version_is_the_projects(self):
        versions = {"tool": VERSION}
        for page in PAGES:
            found = re.search(r'^\.TH .*"splitbench ([^"]+)"', page.read_text(), re.M)
            versions[page.name] = found[1] if found else "none"
            # Any version the page's text quotes, such as --version's answer.
            for number, quoted in enumerate(re.findall(r"splitbench(?:-plot|-probe)? "
                                                       r"(\d+\.\d+\.\d+)", plain(page))):
                versions[f"{page.name}, version {number + 1} in the text"] = quoted
        changelog = (SOURCE / "packaging" / "changelog").read_text()
        entry = re.match(r"splitbench \(([^)]+)\)", changelog)
        versions["changelog"] = entry[1] if entry else "none"
        self.assertEqual(versions, dict.fromkeys(versions, VERSION))


if __name__ == "__main__":
    unittest.main()
