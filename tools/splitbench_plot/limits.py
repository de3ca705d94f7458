"""The numbers the programs and the harness must agree on, written once: the build generates
the programs' C++ constants from this file, so keep each a plain `NAME = digits` line."""

# Every array of the program and the probe has this many elements; reports and rounds name it.
ELEMENT_COUNT = 2062336
# The most threads, teams or copies an option, a probe list or a results file may name.
THREAD_LIMIT = 4096
# The program's sweep: 1 to this many std::threads, and as many in every warm-up pass.
MAX_THREADS = 8
# The OpenMP team the program's OpenMP stage expects and its report line always names.
OPENMP_TEAM = 4
# The elements per chunk of the probe's dynamic or guided schedule given without one.
DEFAULT_CHUNK = 8192
