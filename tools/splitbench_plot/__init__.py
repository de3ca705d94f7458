"""splitbench-plot: runs splitbench many times and turns its reports into figures to keep."""

VERSION = "1.0.0"
