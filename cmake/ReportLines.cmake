# The report's line forms are written once, in the harness's report_lines.py; this reads
# them from there into the header splitbench/report_lines.h of the build tree (target
# splitbench_report_lines). An edit of report_lines.py configures the build again.

set(splitbench_report_lines_py ${PROJECT_SOURCE_DIR}/tools/splitbench_plot/report_lines.py)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${splitbench_report_lines_py})
file(STRINGS ${splitbench_report_lines_py} splitbench_report_line_lines REGEX "^[A-Z_]+ = ")

set(SPLITBENCH_REPORT_LINES "")
foreach(line IN LISTS splitbench_report_line_lines)
  if(NOT line MATCHES "^([A-Z_]+)_LINE = \"([^\"\\\\]*)\"( +#.*)?$")
    message(FATAL_ERROR "${splitbench_report_lines_py}: expected NAME_LINE = \"form\", "
                        "without a quote or backslash inside, not: ${line}")
  endif()
  # HEADER_LINE -> kHeaderLine
  string(TOLOWER "${CMAKE_MATCH_1}" words)
  string(REPLACE "_" ";" words "${words}")
  set(name "k")
  foreach(word IN LISTS words)
    string(SUBSTRING "${word}" 0 1 first)
    string(SUBSTRING "${word}" 1 -1 rest)
    string(TOUPPER "${first}" first)
    string(APPEND name "${first}${rest}")
  endforeach()
  string(APPEND SPLITBENCH_REPORT_LINES
    "inline constexpr std::string_view ${name}Line = \"${CMAKE_MATCH_2}\";\n")
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/report_lines.h.in
  ${PROJECT_BINARY_DIR}/generated/splitbench/report_lines.h @ONLY)
add_library(splitbench_report_lines INTERFACE)
target_include_directories(splitbench_report_lines INTERFACE ${PROJECT_BINARY_DIR}/generated)
