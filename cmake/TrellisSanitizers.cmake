# Instrumented builds of everything the project compiles, included by the root
# list before any target exists:
#   TRELLIS_SANITIZE=address,undefined (or thread)  -fsanitize= on every target
#   TRELLIS_BUILD_FUZZERS=ON (clang only)           the libFuzzer targets in fuzz/;
#       every target also gets coverage for the fuzzer, and address,undefined
#       unless TRELLIS_SANITIZE names other sanitizers.
# Debian's own libraries (libxml2, GoogleTest, libstdc++) stay uninstrumented.

set(TRELLIS_SANITIZE "" CACHE STRING
  "Sanitizers for every target, as -fsanitize= takes them: address,undefined or thread")
option(TRELLIS_BUILD_FUZZERS "Build the libFuzzer targets (clang only)" OFF)

if(TRELLIS_BUILD_FUZZERS AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "TRELLIS_BUILD_FUZZERS needs clang (libFuzzer); "
    "configure with -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14")
endif()
if(TRELLIS_BUILD_FUZZERS AND NOT TRELLIS_SANITIZE)
  set(TRELLIS_SANITIZE "address,undefined")
endif()

if(TRELLIS_SANITIZE)
  set(trellis_instrumentation -fsanitize=${TRELLIS_SANITIZE})
  if(TRELLIS_BUILD_FUZZERS)
    list(APPEND trellis_instrumentation -fsanitize=fuzzer-no-link)
  endif()
  # Readable stacks; no trap instead of a report.
  add_compile_options(${trellis_instrumentation} -fno-omit-frame-pointer)
  add_link_options(${trellis_instrumentation})

  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # clang puts the sanitizer runtimes into executables only: a shared
    # library's __asan_*/__ubsan_*/__sanitizer_cov_* references are resolved
    # by the program that loads it. The libraries' -Wl,--no-undefined would
    # refuse that, so the shared-library link rules end in "-z undefs", after
    # every flag of the target. Executables, and uninstrumented builds, keep
    # the full check.
    foreach(rule CMAKE_C_CREATE_SHARED_LIBRARY CMAKE_CXX_CREATE_SHARED_LIBRARY
                 CMAKE_C_CREATE_SHARED_MODULE CMAKE_CXX_CREATE_SHARED_MODULE)
      string(APPEND ${rule} " -Wl,-z,undefs")
    endforeach()
  endif()
endif()
