include(CMakeFindDependencyMacro)
find_dependency(varkel CONFIG)
include("${CMAKE_CURRENT_LIST_DIR}/greeterTargets.cmake")
