# Fuzz harnesses for the core (see fuzz/README.md).
#
# Always: each harness as a plain program that replays its committed corpus
# (fuzz/corpus/<harness>), registered as the CTest test fuzz.<harness>.replay.
# With VARKEL_FUZZ=ON and clang: each harness also as a libFuzzer program,
# fuzz_<harness>, built with AddressSanitizer and UBSan together with its own
# instrumented copy of the core.
#
# The harnesses are the files fuzz/fuzz_<harness>.cpp: a new one is picked up
# on the next configure, and scripts/run-fuzz and scripts/run-sanitized take
# the same files as their list.
file(GLOB fuzz_harness_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/fuzz_*.cpp)
set(VARKEL_FUZZ_HARNESSES)
foreach(file IN LISTS fuzz_harness_files)
  get_filename_component(name ${file} NAME_WE)
  string(REGEX REPLACE "^fuzz_" "" harness ${name})
  list(APPEND VARKEL_FUZZ_HARNESSES ${harness})
endforeach()
# Every replay program, for a build of them alone (scripts/run-sanitized).
add_custom_target(fuzz_replays)
option(VARKEL_FUZZ "Build the libFuzzer harnesses (needs clang)" OFF)

foreach(harness IN LISTS VARKEL_FUZZ_HARNESSES)
  add_executable(fuzz_${harness}_replay
                 ${PROJECT_SOURCE_DIR}/fuzz/fuzz_${harness}.cpp
                 ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_include_directories(fuzz_${harness}_replay PRIVATE ${PROJECT_SOURCE_DIR}/fuzz
                             ${PROJECT_SOURCE_DIR}/tests/reference ${PROJECT_SOURCE_DIR}/src/core)
  target_link_libraries(fuzz_${harness}_replay PRIVATE varkel_core)
  target_compile_options(fuzz_${harness}_replay PRIVATE ${VARKEL_WARNINGS})
  add_dependencies(fuzz_replays fuzz_${harness}_replay)
  add_test(NAME fuzz.${harness}.replay
           COMMAND fuzz_${harness}_replay ${PROJECT_SOURCE_DIR}/fuzz/corpus/${harness})
endforeach()

if(VARKEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VARKEL_FUZZ needs clang (configure with CXX=clang++)")
  endif()
  set(fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
                 -fno-omit-frame-pointer -g -O1)
  foreach(harness IN LISTS VARKEL_FUZZ_HARNESSES)
    add_executable(fuzz_${harness}
                   ${PROJECT_SOURCE_DIR}/fuzz/fuzz_${harness}.cpp ${CORE_SOURCES})
    target_include_directories(fuzz_${harness} PRIVATE
                               ${PROJECT_SOURCE_DIR}/fuzz ${PROJECT_SOURCE_DIR}/include
                               ${PROJECT_SOURCE_DIR}/tests/reference ${PROJECT_SOURCE_DIR}/src/core)
    target_compile_options(fuzz_${harness} PRIVATE ${fuzz_flags} ${VARKEL_WARNINGS})
    target_link_options(fuzz_${harness} PRIVATE ${fuzz_flags})
  endforeach()
endif()
