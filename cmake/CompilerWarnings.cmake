option(SPLITBENCH_WARNINGS_AS_ERRORS "Treat compiler warnings as errors (CI)" OFF)

# The project's one warning set, applied to each of its own targets.
function(splitbench_set_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wold-style-cast -Wnon-virtual-dtor -Wcast-align -Wnull-dereference
    $<$<BOOL:${SPLITBENCH_WARNINGS_AS_ERRORS}>:-Werror>)
endfunction()
