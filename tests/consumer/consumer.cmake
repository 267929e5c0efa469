# The core as other CMake projects use it, each a separate configure and build
# with this build's compiler, CMake and generator, in an environment where no
# Python 2.7 can be found and GoogleTest and Google Benchmark are hidden:
#   consumer.add_subdirectory  examples/cpp with -DVARKEL_SOURCE_DIR
#   consumer.fetchcontent      tests/consumer/fetchcontent
#   consumer.find_package      install into a scratch prefix, each installed
#                              header compiled alone, then examples/cpp
#                              with -DCMAKE_PREFIX_PATH, and the C example
#                              through pkg-config
#   consumer.shared            the same with -DBUILD_SHARED_LIBS=ON: SONAME,
#                              exported symbols, the C and C++ examples
#                              through pkg-config, the ctypes script
#   consumer.both              static and shared in one prefix: the choice
#   consumer.parent_export     a parent project that exports its own targets
#   consumer.no_gtest          a configure without GoogleTest says what to do
find_program(VARKEL_CTYPES_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(VARKEL_CTYPES_PYTHON3 NAMES python3)
set(varkel_ctypes_pythons ${VARKEL_CTYPES_PYTHON3})
if(PYTHON)
  list(APPEND varkel_ctypes_pythons ${PYTHON})
endif()
string(REPLACE ";" " " varkel_ctypes_pythons "${varkel_ctypes_pythons}")
foreach(way add_subdirectory fetchcontent find_package shared both parent_export no_gtest)
  add_test(NAME consumer.${way}
           COMMAND ${CMAKE_COMMAND} -E env
                   "CMAKE=${CMAKE_COMMAND}" "CXX=${CMAKE_CXX_COMPILER}"
                   "GENERATOR=${CMAKE_GENERATOR}" "MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}"
                   "CTYPES_PYTHONS=${varkel_ctypes_pythons}" "PYTHON3=${VARKEL_CTYPES_PYTHON3}"
                   ${PROJECT_SOURCE_DIR}/tests/consumer/check_consumer.sh
                   ${way} ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/consumer/${way})
  set_tests_properties(consumer.${way} PROPERTIES TIMEOUT 600)
endforeach()
