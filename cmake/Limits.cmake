# The numbers the programs share with the harness are written once, in the harness's
# limits.py; this reads them from there into the header splitbench/limits.h of the build
# tree (target splitbench_limits). An edit of limits.py configures the build again.

set(splitbench_limits_py ${PROJECT_SOURCE_DIR}/tools/splitbench_plot/limits.py)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${splitbench_limits_py})
file(STRINGS ${splitbench_limits_py} splitbench_limit_lines REGEX "^[A-Z_]+ = ")

foreach(name ELEMENT_COUNT THREAD_LIMIT MAX_THREADS OPENMP_TEAM DEFAULT_CHUNK)
  set(value "")
  foreach(line IN LISTS splitbench_limit_lines)
    if(line MATCHES "^${name} = ([1-9][0-9]*)[ \t]*(#.*)?$")
      set(value ${CMAKE_MATCH_1})
    endif()
  endforeach()
  # Nine digits at most: every one of them is an int32_t in the programs.
  string(LENGTH "${value}" digits)
  if(digits EQUAL 0 OR digits GREATER 9)
    message(FATAL_ERROR "${splitbench_limits_py}: expected a line '${name} = N', "
                        "N a whole number of 1 to 999999999")
  endif()
  set(SPLITBENCH_${name} ${value})
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/limits.h.in
  ${PROJECT_BINARY_DIR}/generated/splitbench/limits.h @ONLY)
add_library(splitbench_limits INTERFACE)
target_include_directories(splitbench_limits INTERFACE ${PROJECT_BINARY_DIR}/generated)
