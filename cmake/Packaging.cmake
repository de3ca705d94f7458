# The Debian package: `cmake --workflow --preset package` writes
# build/splitbench_<version>_<arch>.deb from the Release build.

set(SPLITBENCH_MAINTAINER "splitbench maintainers <splitbench@example.org>" CACHE STRING
  "The Maintainer field of the Debian package")

# Debian keeps manual pages and the changelog compressed, without a time stamp inside. Every
# page under man/ is a section-1 page of one of the package's commands.
find_program(SPLITBENCH_GZIP gzip REQUIRED)
file(GLOB splitbench_manuals CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
  ${PROJECT_SOURCE_DIR}/man/*.1)
set(splitbench_packaged ${CMAKE_BINARY_DIR}/packaging)
set(splitbench_compressed)
set(splitbench_compressed_manuals)
foreach(source ${splitbench_manuals} packaging/changelog README.md)
  get_filename_component(name ${source} NAME)
  set(output ${splitbench_packaged}/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${splitbench_packaged}
    COMMAND ${SPLITBENCH_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/${source} > ${output}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND splitbench_compressed ${output})
  if(source IN_LIST splitbench_manuals)
    list(APPEND splitbench_compressed_manuals ${output})
  endif()
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${splitbench_compressed})

install(FILES ${splitbench_compressed_manuals} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Where bash-completion looks for a command's completion when it is first completed.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/completions/splitbench
  ${PROJECT_SOURCE_DIR}/packaging/completions/splitbench-plot
  ${PROJECT_SOURCE_DIR}/packaging/completions/splitbench-probe
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${splitbench_packaged}/changelog.gz ${splitbench_packaged}/README.md.gz
  ${PROJECT_SOURCE_DIR}/packaging/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME splitbench)
set(CPACK_PACKAGE_VENDOR "The splitbench developers")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "thread-scaling benchmark of a CPU-bound array computation")
set(CPACK_PACKAGE_DESCRIPTION "\
splitbench times a fixed integer recurrence over 2,062,336 floats three ways:
one sequential pass, passes split over 1 to 8 newly started threads, and one
OpenMP pass. It checks every parallel result element by element against the
sequential one and prints the time, the cost per element and the speedup of
each pass.
.
splitbench-plot runs it many times, keeps every figure with the machine's
context, warns when the machine disturbed the figures, compares saved results
with a statistical test, fits a scaling model and writes charts and an HTML
page.
.
splitbench-probe times one round of the same passes together with each of
their workers, and the machine's own limit, as JSON Lines.")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SPLITBENCH_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The program's own libraries come from dpkg-shlibdeps; the tool's needs are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, gnuplot-nox | gnuplot, python3-scipy, python3-numpy")
include(CPack)
