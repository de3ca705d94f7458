"""splitbench-plot: runs splitbench many times and turns its reports into figures to keep."""

# The version of the whole project: the build reads it from here (cmake/Version.cmake).
VERSION = "3.1.0"
