"""The numbers the programs and the harness must agree on, written once: the build generates
the programs' C++ constants from this file, so keep each a plain `NAME = digits` line."""

# Every array of the program and the probe has this many elements; reports and rounds name it.
ELEMENT_COUNT = 2062336
# The most threads, teams or copies an option, a probe list or a results file may name.
THREAD_LIMIT = 4096
# The elements per chunk of the probe's dynamic or guided schedule given without one.
DEFAULT_CHUNK = 8192
