"""Every kind of page in a real browser, at a phone's and a desktop's width: its headline and
every chart whole in the window, no legend over a point of the data, its pictures load, the
columns a reader looks for are in the window, no text is cut and the console stays quiet.
Debian's chromium, chromium-driver and python3-selenium run it."""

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
    "flat": ("stage", "threads", "median_speedup"),
    "programs": ("result", "verdict", "change"),
    "comparison": ("result", "verdict", "change"),
    "explain": ("stage", "threads", "measured", "shortfall"),
    "fleet": ("machine", "verdict", "worst_distance", "warnings"),
    "sessions": ("machine", "verdict", "worst_distance", "warnings"),
    "history": ("index", "line", "change", "verdict"),
}
WHOLE_AT_DESKTOP = set(KEY_COLUMNS)
# What each page's headline says: the best speedup with its efficiency; both answers of a
# comparison; the largest loss; the outliers and the fleet's median; a history's changes.
SPEEDUP = r"\d+\.\d× at \d+ threads?, efficiency \d\.\d\d"
HEADLINE_WORDS = {
    "series": (SPEEDUP,), "teams": (SPEEDUP,), "flat": (SPEEDUP,),
    "programs": ("scal", "speed|slower"), "comparison": ("scal", "speed|slower"),
    "explain": (SPEEDUP, r"the largest loss: \d+\.\d\d speedup points to "),
    "fleet": (r"outlier|no machine judged", r"fleet median of .*×"),
    "sessions": (r"1 outlier among 28 machines; worst s13", r"fleet median of .*×"),
    "history": (r"speed", r"scal"),
}

# gnuplot draws each plot element in a group of its own, gnuplot_plot_N: its data and, when
# it has a title, its legend entry: the title's text with the sample beside it, to its left.
# Entries that touch are one legend box. Every vertex of a line, every point and every
# corner of a filled area of the data is to lie outside each box; only an element's own
# sample is left out, found beside its own title.
LAYOUT = """
const found = {cut: [], small: [], overlap: [], columns: {}, images: [], overflow: null, charts: 0,
               outside: [], covered: [], hidden: []};
const root = document.documentElement;
if (root.scrollWidth > window.innerWidth) found.overflow = root.scrollWidth;
for (const image of document.querySelectorAll('img')) {
  if (!image.complete || image.naturalWidth === 0) found.images.push(image.src);
}
for (const chart of document.querySelectorAll('.chart')) {
  const shown = [...chart.querySelectorAll('svg')].filter(s => s.getClientRects().length);
  if (shown.length !== 1) found.hidden.push(chart.innerHTML.slice(0, 80));
}
function vertices(element) {
  const matrix = element.getScreenCTM();
  const at = (x, y) => new DOMPoint(x, y).matrixTransform(matrix);
  if (element.tagName === 'use') {
    const box = element.getBoundingClientRect();
    return [new DOMPoint(box.x + box.width / 2, box.y + box.height / 2)];
  }
  const text = element.getAttribute(element.tagName === 'path' ? 'd' : 'points') || '';
  return [...text.matchAll(/(-?[\\d.]+)[ ,](-?[\\d.]+)/g)].map(m => at(+m[1], +m[2]));
}
for (const svg of document.querySelectorAll('svg')) {
  if (!svg.getClientRects().length) continue;  // the other drawing, for the other width
  const box = svg.getBoundingClientRect();
  const view = svg.viewBox.baseVal;
  if (box.width === 0 || box.height === 0 || !view || view.width === 0) {
    found.images.push('an empty chart');
    continue;
  }
  found.charts += 1;
  if (box.left < -0.5 || box.right > window.innerWidth + 0.5) {
    found.outside.push([box.left, box.right]);
  }
  const keys = [];
  const points = [];
  const near = (p, box) => p.x > box.left + 1 && p.x < box.right - 1
                           && p.y > box.top + 1 && p.y < box.bottom - 1;
  for (const group of svg.querySelectorAll('g[id*="gnuplot_plot"]')) {
    const samples = [];
    for (const text of group.querySelectorAll('text')) {
      if (!text.textContent.trim()) continue;
      const own = text.getBoundingClientRect();
      const middle = own.top + own.height / 2;
      samples.push({left: own.left - 70, right: own.left, top: middle - 8,
                    bottom: middle + 8});
      const entry = {left: own.left - 60, right: own.right, top: own.top - 2,
                     bottom: own.bottom + 2};
      const last = keys[keys.length - 1];
      if (last && entry.left < last.right + 20 && entry.right > last.left - 20
          && entry.top < last.bottom + 20 && entry.bottom > last.top - 20) {
        last.left = Math.min(last.left, entry.left);
        last.right = Math.max(last.right, entry.right);
        last.top = Math.min(last.top, entry.top);
        last.bottom = Math.max(last.bottom, entry.bottom);
      } else {
        keys.push(entry);
      }
    }
    for (const element of group.querySelectorAll('path, polygon, use')) {
      points.push(...vertices(element).filter(p => !samples.some(zone => near(p, zone))));
    }
  }
  for (const key of keys) {
    const under = points.filter(p => near(p, key));
    if (under.length) {
      found.covered.push(`${under.length} points under a legend at `
                         + `${key.left.toFixed(0)},${key.top.toFixed(0)}`);
    }
  }
  const scale = box.width / view.width;
  const placed = [];
  for (const text of svg.querySelectorAll('text')) {
    const words = text.textContent.trim();
    if (!words) continue;
    const own = text.getBoundingClientRect();
    // Two texts of one chart over each other by more than a few pixels either way.
    for (const [other, at] of placed) {
      if (Math.min(own.right, at.right) - Math.max(own.left, at.left) > 3
          && Math.min(own.bottom, at.bottom) - Math.max(own.top, at.top) > 3) {
        found.overlap.push(`${other} | ${words}`);
      }
    }
    placed.push([words, own]);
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
    """One page of each kind, from the stand-in's runs and the README's saved probe rounds and
    sessions, which also make a fleet of many machines."""
    def run(*arguments: object, **environment: str) -> None:
        result = run_in_process(*arguments, **environment)
        assert result.returncode == 0, result.stderr

    copy = folder / "splitbench-b"
    shutil.copy(STANDIN, copy)
    run("--bin", STANDIN, "-n", "6", "-o", folder / "series", STANDIN="noisy")
    run("--bin", STANDIN, "-n", "6", "-o", folder / "again", STANDIN="noisy")
    run("--bin", STANDIN, "--teams", "1-3", "-n", "3", "-o", folder / "teams")
    # A series whose passes from 3 threads up take 8 times as long: its points lie low,
    # along the bottom, where a legend inside the plot would stand.
    run("--bin", STANDIN, "-n", "3", "-o", folder / "flat", STANDIN_SLOWER="8@3")
    run("--bin", f"gcc={STANDIN}", "--bin", f"clang={copy}", "-n", "6", "-o",
        folder / "programs", STANDIN="noisy")
    # Saved results of real names, long enough to widen the table's first column.
    run("--compare", EXPLAINED.parent / "program-1-8", EXPLAINED, "-o", folder / "comparison")
    run("--from", EXPLAINED, "-o", folder / "explain")
    for number, source in enumerate(("series", "again", "teams")):
        shutil.copytree(folder / source, folder / "fleet" / f"node{number + 1}")
    run("--fleet", folder / "fleet")
    run("--fleet", SESSIONS, "-o", folder / "sessions")
    run("--history", SESSIONS, "-o", folder / "history")
    return {"series": folder / "series" / "index.html",
            "teams": folder / "teams" / "index.html",
            "flat": folder / "flat" / "index.html",
            "programs": folder / "programs" / "index.html",
            "comparison": folder / "comparison" / "compare.html",
            "explain": folder / "explain" / "index.html",
            "fleet": folder / "fleet" / "fleet.html",
            "sessions": folder / "sessions" / "fleet.html",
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
                    self.assertEqual(found["overlap"], [], "a chart's texts over each other")
                    self.assertEqual(found["small"], [], "chart text below the page's small "
                                                         "text")
                    # Each chart shows one drawing, whole in the window, its legend clear of
                    # the data.
                    self.assertGreater(found["charts"], 0)
                    self.assertEqual(found["hidden"], [], "a chart shows no drawing, or two")
                    self.assertEqual(found["outside"], [], "a chart wider than the window")
                    self.assertEqual(found["covered"], [], "a legend over the data")
                    columns = found["columns"]
                    for name in KEY_COLUMNS[kind]:
                        self.assertIn(name, columns)
                        self.assertTrue(all(columns[name]), f"{name} is out of view")
                    # The headline comes first under the title, on the first screen, whole.
                    box = self.browser.execute_script(
                        "const h = document.querySelector('h1 + ul.headline');"
                        "if (!h) return null; const b = h.getBoundingClientRect();"
                        "return [b.left, b.right, b.bottom, b.height];")
                    self.assertIsNotNone(box, "no headline under the title")
                    self.assertTrue(0 <= box[0] and box[1] <= width and box[2] <= 900
                                    and box[3] > 0, box)
                    text = self.browser.find_element("css selector", "ul.headline").text
                    for words in HEADLINE_WORDS[kind]:
                        self.assertRegex(text, words)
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
