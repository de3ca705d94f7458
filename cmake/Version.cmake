# The version is written once, in the harness's package, which also runs from the source
# tree unbuilt; this reads it from there for project(). An edit of it configures again.

set(splitbench_version_py ${CMAKE_CURRENT_SOURCE_DIR}/tools/splitbench_plot/__init__.py)
set_property(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${splitbench_version_py})
file(STRINGS ${splitbench_version_py} splitbench_version_line REGEX "^VERSION = ")
if(NOT splitbench_version_line MATCHES "^VERSION = \"([0-9]+\\.[0-9]+\\.[0-9]+)\"$")
  message(FATAL_ERROR "${splitbench_version_py}: expected one line 'VERSION = \"X.Y.Z\"'")
endif()
set(splitbench_version ${CMAKE_MATCH_1})
