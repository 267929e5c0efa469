# Reads flags.txt, the compile flags shared with setup.py, into
# VARKEL_CXX_STANDARD, VARKEL_CORE_FLAGS, VARKEL_MODULE_FLAGS and
# VARKEL_WARNINGS (with -Werror when VARKEL_WERROR is on).
file(STRINGS ${PROJECT_SOURCE_DIR}/flags.txt varkel_flag_lines REGEX "^[a-z]")
foreach(line IN LISTS varkel_flag_lines)
  string(REGEX MATCH "^([a-z]+)[ \t]+(.+)$" _ "${line}")
  separate_arguments(varkel_flags_${CMAKE_MATCH_1} UNIX_COMMAND "${CMAKE_MATCH_2}")
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/flags.txt)
set(VARKEL_CXX_STANDARD ${varkel_flags_standard})
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(VARKEL_CORE_FLAGS ${varkel_flags_core})
  set(VARKEL_MODULE_FLAGS ${varkel_flags_module} -fno-strict-aliasing -fwrapv)
  set(VARKEL_WARNINGS ${varkel_flags_warnings})
  if(VARKEL_WERROR)
    list(APPEND VARKEL_WARNINGS -Werror)
  endif()
endif()
