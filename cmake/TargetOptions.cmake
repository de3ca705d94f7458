# Options every target of the project shares: one warning set and the chosen sanitizers.
# Warnings become errors with CMake's own -DCMAKE_COMPILE_WARNING_AS_ERROR=ON, as CI sets it.

set(SPLITBENCH_SANITIZE "" CACHE STRING
  "Sanitizers to build with: empty, 'address;undefined' or 'thread'")

if(SPLITBENCH_SANITIZE)
  list(JOIN SPLITBENCH_SANITIZE "," splitbench_sanitizers)
  set(splitbench_sanitizer_flags -fsanitize=${splitbench_sanitizers} -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  message(STATUS "Sanitizers: ${splitbench_sanitizers}")
endif()

function(splitbench_target_options target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wold-style-cast -Wnon-virtual-dtor -Wcast-align -Wnull-dereference
    ${splitbench_sanitizer_flags})
  target_link_options(${target} PRIVATE ${splitbench_sanitizer_flags})
endfunction()
