"""Every kind of page in a real browser, at a phone's and a desktop's width: its pictures
load, the columns a reader looks for are in the window, no text is cut and the console
stays quiet. Debian's chromium, chromium-driver and python3-selenium run it."""

import os
import shutil
import tempfile
import unittest
from pathlib import Path
from typing import Any

from support import HERE, STANDIN, run_in_process

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
except ImportError:  # the suite says why it is skipped
    webdriver = None  # type: ignore[assignment]

DRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
BROWSER = shutil.which("chromium")
MISSING = ("python3-selenium is not installed" if webdriver is None
           else "chromium is not installed" if BROWSER is None
           else "chromium-driver is not installed" if not os.path.isfile(DRIVER)
           else "gnuplot is not installed" if shutil.which("gnuplot") is None else "")
EXPLAINED = HERE.parents[1] / "docs" / "data" / "explain-1-15"
SESSIONS = HERE.parents[1] / "docs" / "data" / "sessions-2026-12-31"
WIDTHS = (390, 1280)
SMALL_TEXT = 12.0  # px: the page's small text, which a chart's text is not to go below
# The columns each page's reader looks for, and the pages whose every column is to show
# at a desktop's width.
KEY_COLUMNS = {
    "series": ("stage", "threads", "median_speedup"),
    "teams": ("stage", "threads", "median_speedup"),
    "programs": ("result", "verdict", "change"),
    "comparison": ("result", "verdict", "change"),
    "explain": ("stage", "threads", "measured", "shortfall"),
    "fleet": ("machine", "verdict", "worst_distance", "warnings"),
    "history": ("index", "line", "change", "verdict"),
}
WHOLE_AT_DESKTOP = {"series", "teams", "programs", "comparison", "explain"}

LAYOUT = """
const found = {cut: [], small: [], columns: {}, images: [], overflow: null};
const root = document.documentElement;
if (root.scrollWidth > window.innerWidth) found.overflow = root.scrollWidth;
for (const image of document.querySelectorAll('img')) {
  if (!image.complete || image.naturalWidth === 0) found.images.push(image.src);
}
for (const svg of document.querySelectorAll('svg')) {
  const box = svg.getBoundingClientRect();
  const view = svg.viewBox.baseVal;
  if (box.width === 0 || box.height === 0 || !view || view.width === 0) {
    found.images.push('an empty chart');
    continue;
  }
  const scale = box.width / view.width;
  for (const text of svg.querySelectorAll('text')) {
    const words = text.textContent.trim();
    if (!words) continue;
    const own = text.getBoundingClientRect();
    if (own.left < box.left - 1 || own.top < box.top - 1 || own.right > box.right + 1
        || own.bottom > box.bottom + 1 || words.endsWith('\u2026')) {
      found.cut.push(words);
    }
    const size = parseFloat(getComputedStyle(text).fontSize) * scale;
    if (size < arguments[0]) found.small.push(words + ' (' + size.toFixed(1) + ' px)');
  }
}
for (const item of document.querySelectorAll('li, td, p, dd')) {
  if (item.textContent.trim().endsWith('\u2026')) found.cut.push(item.textContent.trim());
}
for (const head of document.querySelectorAll('th')) {
  const name = head.textContent;
  const box = head.getBoundingClientRect();
  const holder = head.closest('.scroll') || document.body;
  const shown = holder.getBoundingClientRect();
  const inside = box.left >= Math.max(0, shown.left) - 0.5
      && box.right <= Math.min(window.innerWidth, shown.right) + 0.5;
  (found.columns[name] = found.columns[name] || []).push(inside);
}
return found;
"""


def build_pages(folder: Path) -> dict[str, Path]:
    """One page of each kind, from the stand-in's runs and the README's saved probe rounds."""
    def run(*arguments: object, **environment: str) -> None:
        result = run_in_process(*arguments, **environment)
        assert result.returncode == 0, result.stderr

    copy = folder / "splitbench-b"
    shutil.copy(STANDIN, copy)
    run("--bin", STANDIN, "-n", "6", "-o", folder / "series", STANDIN="noisy")
    run("--bin", STANDIN, "-n", "6", "-o", folder / "again", STANDIN="noisy")
    run("--bin", STANDIN, "--teams", "1-3", "-n", "3", "-o", folder / "teams")
    run("--bin", f"gcc={STANDIN}", "--bin", f"clang={copy}", "-n", "6", "-o",
        folder / "programs", STANDIN="noisy")
    run("--compare", folder / "series", folder / "again", "-o", folder / "comparison")
    run("--from", EXPLAINED, "-o", folder / "explain")
    for number, source in enumerate(("series", "again", "teams")):
        shutil.copytree(folder / source, folder / "fleet" / f"node{number + 1}")
    run("--fleet", folder / "fleet")
    run("--history", SESSIONS, "-o", folder / "history")
    return {"series": folder / "series" / "index.html",
            "teams": folder / "teams" / "index.html",
            "programs": folder / "programs" / "index.html",
            "comparison": folder / "comparison" / "compare.html",
            "explain": folder / "explain" / "index.html",
            "fleet": folder / "fleet" / "fleet.html",
            "history": folder / "history" / "index.html"}


# CI sets SPLITBENCH_NEED_BROWSER, so that a browser it failed to install fails the test.
NEEDED = bool(os.environ.get("SPLITBENCH_NEED_BROWSER"))


class Installed(unittest.TestCase):
    @unittest.skipUnless(NEEDED, "SPLITBENCH_NEED_BROWSER is not set")
    def test_the_browser_is_there_where_it_is_needed(self) -> None:
        self.assertEqual(MISSING, "")


@unittest.skipIf(MISSING, MISSING)
class Pages(unittest.TestCase):
    browser: Any
    pages: dict[str, Path]

    @classmethod
    def setUpClass(cls) -> None:
        folder = Path(tempfile.mkdtemp(prefix="splitbench-plot-browser-"))
        cls.addClassCleanup(shutil.rmtree, folder, ignore_errors=True)
        cls.pages = build_pages(folder)
        options = Options()
        options.binary_location = BROWSER or ""
        for argument in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update",
                         "--disable-sync", f"--user-data-dir={folder / 'profile'}"):
            options.add_argument(argument)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium refuses root without it
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        cls.browser = webdriver.Chrome(service=Service(DRIVER), options=options)
        cls.addClassCleanup(cls.browser.quit)

    def look(self, page: Path, width: int) -> dict[str, Any]:
        self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": 900, "deviceScaleFactor": 1, "mobile": False})
        self.browser.get(page.as_uri())
        self.assertEqual(self.browser.execute_script("return window.innerWidth"), width)
        found: dict[str, Any] = self.browser.execute_script(LAYOUT, SMALL_TEXT)
        found["console"] = [entry["message"] for entry in self.browser.get_log("browser")
                            if entry["level"] in ("SEVERE", "ERROR")]
        return found

    def test_every_kind_of_page_at_both_widths(self) -> None:
        for kind, page in self.pages.items():
            for width in WIDTHS:
                with self.subTest(kind=kind, width=width):
                    found = self.look(page, width)
                    self.assertEqual(found["images"], [], "a picture did not load")
                    self.assertEqual(found["console"], [])
                    self.assertIsNone(found["overflow"], "the page scrolls sideways")
                    self.assertEqual(found["cut"], [], "text cut, or outside its chart")
                    self.assertEqual(found["small"], [], "chart text below the page's small "
                                                         "text")
                    columns = found["columns"]
                    for name in KEY_COLUMNS[kind]:
                        self.assertIn(name, columns)
                        self.assertTrue(all(columns[name]), f"{name} is out of view")
                    if kind in ("programs", "comparison", "history"):
                        # The headline, both answers for each result, is on the first
                        # screen, whole, and says something of each.
                        box = self.browser.execute_script(
                            "const b = document.querySelector('ul.headline')"
                            ".getBoundingClientRect(); return [b.left, b.right, b.bottom];")
                        self.assertTrue(0 <= box[0] and box[1] <= width and box[2] <= 900, box)
                        text = self.browser.find_element("css selector", "ul.headline").text
                        self.assertIn("scal", text)
                        self.assertTrue("speed" in text or "slower" in text, text)
                    if width == max(WIDTHS) and kind in WHOLE_AT_DESKTOP:
                        hidden = sorted(name for name, seen in columns.items()
                                        if not all(seen))
                        self.assertEqual(hidden, [], "columns behind a scrollbar")

    def test_the_programs_page_shows_each_model_and_one_machine(self) -> None:
        self.look(self.pages["programs"], 1280)
        headings = [element.text for element in
                    self.browser.find_elements("css selector", "h2, h3")]
        self.assertIn("Scaling model of gcc", headings)
        self.assertIn("Scaling model of clang", headings)
        self.assertEqual([h for h in headings if h.startswith("Machine")], ["Machine"])

    def test_the_explain_page_heads_each_summary_by_what_it_holds(self) -> None:
        self.look(self.pages["explain"], 1280)
        headings = [element.text for element in self.browser.find_elements("css selector", "h2")]
        summaries = [h for h in headings if h.startswith("Summary")]
        self.assertEqual(summaries[0], "Summary of the std::thread passes")
        self.assertTrue(summaries[1:])
        self.assertTrue(all(h.startswith("Summary of the OpenMP passes, schedule ")
                            for h in summaries[1:]), summaries)


if __name__ == "__main__":
    unittest.main()
