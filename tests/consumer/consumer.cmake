# The core as other CMake projects use it, each a separate configure and build
# with this build's compiler, CMake and generator, in an environment where no
# Python 2.7 can be found and GoogleTest and Google Benchmark are hidden:
#   consumer.add_subdirectory  examples/cpp with -DVARKEL_SOURCE_DIR
#   consumer.fetchcontent      tests/consumer/fetchcontent
#   consumer.find_package      install into a scratch prefix, each installed
#                              header compiled alone, then examples/cpp
#                              with -DCMAKE_PREFIX_PATH
foreach(way add_subdirectory fetchcontent find_package)
  add_test(NAME consumer.${way}
           COMMAND ${CMAKE_COMMAND} -E env
                   "CMAKE=${CMAKE_COMMAND}" "CXX=${CMAKE_CXX_COMPILER}"
                   "GENERATOR=${CMAKE_GENERATOR}" "MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}"
                   ${PROJECT_SOURCE_DIR}/tests/consumer/check_consumer.sh
                   ${way} ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/consumer/${way})
  set_tests_properties(consumer.${way} PROPERTIES TIMEOUT 600)
endforeach()
