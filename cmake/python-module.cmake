# The extension module for each Python interpreter found, and the Python
# suites run once under each.
#
# scripts/find-python finds the interpreters, as it does for the scripts:
# PYTHON (cache or environment) names Python 2.7, otherwise the first
# working python2.7 on PATH, then under pyenv; PYTHON=OFF, or none found
# while VARKEL_PYTHON3 names interpreters, builds for Python 3 alone.
# VARKEL_PYTHON3 lists the Python 3 interpreters (3.8 or later) to build for;
# left empty, it is every python3 under pyenv's versions and the python3 of
# /usr/local/bin or /usr/bin; OFF builds for Python 2.7 alone. Each
# interpreter takes the same road (varkel_python_interpreter): its module in
# build/<tag>, where tag names the interpreter ("python3.11", and
# "python3.11-system" for a second interpreter of the same version outside
# pyenv), and its tests named <tag>.<suite>, as "python3.11.test_binding".
# Python 2.7's module keeps the place that the scripts and the docs name,
# build/python (target varkel_module).
# Needs MODULE_SOURCES, TOOLS_SOURCES and varkel_core.

set(VARKEL_PYTHON3 "" CACHE STRING
    "Python 3 interpreters to build the module for (empty: pyenv's and the python3 on PATH)")

# The C headers of interpreter python into out_var, or "" when it has none.
function(varkel_python_headers python out_var)
  execute_process(
    COMMAND ${python} -c "import sysconfig; print(sysconfig.get_paths()['include'])"
    OUTPUT_VARIABLE include_dir OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE result ERROR_QUIET)
  if(result EQUAL 0 AND EXISTS "${include_dir}/Python.h")
    set(${out_var} "${include_dir}" PARENT_SCOPE)
  else()
    set(${out_var} "" PARENT_SCOPE)
  endif()
endfunction()

# The file name ending of interpreter python's extension modules into
# out_var: its EXT_SUFFIX (".cpython-312-x86_64-linux-gnu.so"), so that no
# Python 3 finds a module built for another version on its own; ".so" for
# Python 2.7, which has none.
function(varkel_python_suffix python out_var)
  execute_process(
    COMMAND ${python} -c "import sysconfig; print(sysconfig.get_config_var('EXT_SUFFIX') or '.so')"
    OUTPUT_VARIABLE suffix OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE result ERROR_QUIET)
  if(NOT result EQUAL 0 OR NOT suffix)
    set(suffix ".so")
  endif()
  set(${out_var} "${suffix}" PARENT_SCOPE)
endfunction()

# Builds the module as target for the headers in include_dir, into dir, its
# file name ending in suffix.
function(varkel_python_module target include_dir dir suffix)
  add_library(${target} MODULE ${MODULE_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${include_dir})
  target_link_libraries(${target} PRIVATE varkel_core)
  target_compile_options(${target} PRIVATE ${VARKEL_WARNINGS} ${VARKEL_CORE_FLAGS}
                         ${VARKEL_MODULE_FLAGS})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME varkel PREFIX "" SUFFIX "${suffix}" LIBRARY_OUTPUT_DIRECTORY ${dir})
  # varkel_tools' native part beside it, as dir/varkel_tools/_native<suffix>: the
  # package itself comes from the source tree, which finds it there.
  add_library(${target}_batch MODULE ${TOOLS_SOURCES})
  target_include_directories(${target}_batch PRIVATE ${PROJECT_SOURCE_DIR}/src ${include_dir})
  target_link_libraries(${target}_batch PRIVATE varkel_core)
  # Its core is its own: none of the core's symbols is exported, so that
  # calls never bind to the copy in another module of the process.
  target_link_options(${target}_batch PRIVATE -Wl,--exclude-libs,ALL)
  target_compile_options(${target}_batch PRIVATE ${VARKEL_WARNINGS} ${VARKEL_CORE_FLAGS}
                         ${VARKEL_MODULE_FLAGS})
  set_target_properties(${target}_batch PROPERTIES
    OUTPUT_NAME _native PREFIX "" SUFFIX "${suffix}"
    LIBRARY_OUTPUT_DIRECTORY ${dir}/varkel_tools)
endfunction()

# How long a Python suite may run before CTest ends it as hung: a minute,
# of which every suite needs a few seconds, and for the ones below what
# they need on a loaded machine (test_tool starts the command some hundred
# times: 19 s on 3.14). A build with the sanitizers runs everything about
# three times slower.
set(varkel_suite_timeout 60)
set(varkel_suite_timeout_test_tool 120)
if(VARKEL_SANITIZE)
  set(varkel_timeout_factor 3)
else()
  set(varkel_timeout_factor 1)
endif()

# Registers each tests/python/test_*.py as the CTest test <tag>.<suite>, run
# by python against the module in dir.
function(varkel_python_tests tag python dir)
  file(GLOB test_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/python/test_*.py)
  foreach(test_file IN LISTS test_files)
    get_filename_component(suite ${test_file} NAME_WE)
    add_test(NAME ${tag}.${suite}
             COMMAND ${CMAKE_COMMAND} -E env
                     "PYTHONPATH=${dir}:${PROJECT_SOURCE_DIR}/tests/python"
                     "PYTHONDONTWRITEBYTECODE=1" "VARKEL_PYTHON=${python}"
                     ${python} -m unittest -v ${suite}
             WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/python)
    set(timeout ${varkel_suite_timeout})
    if(DEFINED varkel_suite_timeout_${suite})
      set(timeout ${varkel_suite_timeout_${suite}})
    endif()
    math(EXPR timeout "${timeout} * ${varkel_timeout_factor}")
    set_tests_properties(${tag}.${suite} PROPERTIES TIMEOUT ${timeout})
  endforeach()
endfunction()

# Adds interpreter python to VARKEL_PYTHON_TAGS, with its module, when it
# runs as a Python of the series (2.7, or 3 for 3.8 and later) and has its
# headers. A required one (the Python 2.7 found or named) that does not is an
# error; any other is skipped, with a note when it has no headers or
# VARKEL_PYTHON3 named it. Sets VARKEL_PYTHON_EXE_<tag>, _DIR_<tag> and
# _TARGET_<tag>.
function(varkel_python_interpreter python series required)
  get_filename_component(real "${python}" REALPATH)
  if(real IN_LIST varkel_python_real_paths)
    return()
  endif()
  set(varkel_python_real_paths ${varkel_python_real_paths} "${real}" PARENT_SCOPE)
  execute_process(
    COMMAND ${python} -c "import sys; print('%d.%d' % sys.version_info[:2])"
    OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE result ERROR_QUIET)
  # A free-threaded build is another interpreter of the same version, with
  # modules of its own (ABI flag t): its tag says so, as "python3.13t".
  execute_process(
    COMMAND ${python} -c "import sysconfig; print('t' if sysconfig.get_config_var('Py_GIL_DISABLED') else '')"
    OUTPUT_VARIABLE abi OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(series STREQUAL "2.7")
    set(minimum 2.7)
    set(maximum 2.7)
  else()
    set(minimum 3.8)
    set(maximum "")
  endif()
  if(NOT result EQUAL 0 OR version VERSION_LESS minimum
     OR (maximum AND version VERSION_GREATER maximum))
    if(required)
      message(FATAL_ERROR "${python} is not a working Python ${minimum}.")
    elseif(VARKEL_PYTHON3)
      message(STATUS "${python}: no Python ${minimum} or later that runs, skipped")
    endif()
    return()
  endif()
  varkel_python_headers(${python} include_dir)
  if(NOT include_dir)
    if(required)
      message(FATAL_ERROR "${python} has no headers (Python.h): install its development files or set PYTHON to another Python 2.7.")
    endif()
    message(STATUS "Python ${version}: ${python} has no headers, skipped")
    return()
  endif()
  set(tag python${version}${abi})
  if(tag IN_LIST VARKEL_PYTHON_TAGS)
    set(tag python${version}-system)
  endif()
  if(tag IN_LIST VARKEL_PYTHON_TAGS)
    return()
  endif()
  if(tag STREQUAL "python2.7")
    set(dir ${PROJECT_BINARY_DIR}/python)
    set(target varkel_module)
  else()
    set(dir ${PROJECT_BINARY_DIR}/${tag})
    set(target varkel_module_${tag})
  endif()
  message(STATUS "Python ${version}${abi}: ${python} (headers in ${include_dir}), as ${tag}")
  varkel_python_suffix(${python} suffix)
  varkel_python_module(${target} ${include_dir} ${dir} ${suffix})
  set(VARKEL_PYTHON_TAGS ${VARKEL_PYTHON_TAGS} ${tag} PARENT_SCOPE)
  set(VARKEL_PYTHON_EXE_${tag} ${python} PARENT_SCOPE)
  set(VARKEL_PYTHON_DIR_${tag} ${dir} PARENT_SCOPE)
  set(VARKEL_PYTHON_TARGET_${tag} ${target} PARENT_SCOPE)
endfunction()

# ---- the interpreters -----------------------------------------------------------
set(varkel_find_python ${PROJECT_SOURCE_DIR}/scripts/find-python)
if(NOT PYTHON AND DEFINED ENV{PYTHON})
  set(PYTHON "$ENV{PYTHON}")
endif()
if(PYTHON STREQUAL "OFF")
  message(STATUS "Python 2.7: none (PYTHON=OFF)")
else()
  set(python_given "${PYTHON}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "PYTHON=${PYTHON}" ${varkel_find_python} 2.7
    OUTPUT_VARIABLE found_python ERROR_VARIABLE find_error
    RESULT_VARIABLE find_result OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(find_result EQUAL 0)
    set(PYTHON "${found_python}" CACHE FILEPATH "Python 2.7 interpreter" FORCE)
  elseif(NOT python_given AND VARKEL_PYTHON3 AND NOT VARKEL_PYTHON3 STREQUAL "OFF")
    message(STATUS "Python 2.7: none found; building the module for ${VARKEL_PYTHON3} alone")
    set(PYTHON OFF CACHE FILEPATH "Python 2.7 interpreter" FORCE)
  else()
    message(FATAL_ERROR "${find_error}(For the C++ core alone, configure with -DVARKEL_PYTHON=OFF; for Python 3 alone, -DPYTHON=OFF -DVARKEL_PYTHON3=/path/to/python3.)")
  endif()
endif()
set(python3_candidates ${VARKEL_PYTHON3})
if(VARKEL_PYTHON3 STREQUAL "OFF")
  set(python3_candidates)
elseif(NOT python3_candidates)
  execute_process(COMMAND ${varkel_find_python} 3
                  OUTPUT_VARIABLE found_pythons OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\n" ";" python3_candidates "${found_pythons}")
endif()

set(VARKEL_PYTHON_TAGS)
set(varkel_python_real_paths)
if(PYTHON)
  varkel_python_interpreter(${PYTHON} 2.7 TRUE)
endif()
foreach(python IN LISTS python3_candidates)
  varkel_python_interpreter(${python} 3 FALSE)
endforeach()

if(NOT VARKEL_PYTHON_TAGS)
  message(WARNING "No Python interpreter to build the module for: only the C++ core is built.")
endif()

# varkel_tools/_version.py, written by tools/version.py as setup.py has it
# written: the package in the source tree, which the suites import, carries
# the version.
if(VARKEL_PYTHON_TAGS)
  list(GET VARKEL_PYTHON_TAGS 0 tag)
  execute_process(
    COMMAND ${VARKEL_PYTHON_EXE_${tag}} ${PROJECT_SOURCE_DIR}/tools/version.py --write
            ${PROJECT_SOURCE_DIR}
    OUTPUT_QUIET RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "tools/version.py could not write varkel_tools/_version.py")
  endif()
  # and again at every build, since the version names the commit
  add_custom_target(varkel_tools_version ALL
                    COMMAND ${VARKEL_PYTHON_EXE_${tag}} ${PROJECT_SOURCE_DIR}/tools/version.py
                            --write ${PROJECT_SOURCE_DIR}
                    COMMENT "" VERBATIM)
endif()

# For each interpreter, a wheel of the module and varkel_tools in dist/
# (wheel-<tag>), and that wheel installed into the interpreter with its own
# pip (pip-install-<tag>; `python -m pip uninstall varkel` removes it): the
# route for an interpreter without setuptools or wheel.
# The command's manual page and bash completion, made from its parser at
# build time; in every wheel, and installed to the usual places.
if(VARKEL_PYTHON_TAGS)
  set(command_docs ${PROJECT_BINARY_DIR}/command-docs)
  list(GET VARKEL_PYTHON_TAGS 0 tag)
  add_custom_command(
    OUTPUT ${command_docs}/varkel.1 ${command_docs}/varkel
    COMMAND ${VARKEL_PYTHON_EXE_${tag}} ${PROJECT_SOURCE_DIR}/tools/command_docs.py
            --source ${PROJECT_SOURCE_DIR} --man ${command_docs}/varkel.1
            --bash-completion ${command_docs}/varkel
    DEPENDS ${PROJECT_SOURCE_DIR}/varkel_tools/cli.py ${PROJECT_SOURCE_DIR}/tools/command_docs.py
            ${PROJECT_SOURCE_DIR}/varkel_tools/_version.py
    COMMENT "Making the manual page and the bash completion of varkel" VERBATIM)
  add_custom_target(command_docs ALL DEPENDS ${command_docs}/varkel.1 ${command_docs}/varkel)
  add_dependencies(command_docs varkel_tools_version)
  install(FILES ${command_docs}/varkel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          ${varkel_install_args})
  install(FILES ${command_docs}/varkel
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions ${varkel_install_args})
endif()

# Each wheel is a file of its own: where two interpreters share a wheel tag
# (two 3.11s), the wheel of the later one goes to dist/<tag>/.
add_custom_target(wheels)
set(wheel_tags_seen "")
foreach(tag IN LISTS VARKEL_PYTHON_TAGS)
  execute_process(COMMAND ${VARKEL_PYTHON_EXE_${tag}} ${PROJECT_SOURCE_DIR}/tools/make_wheel.py --tag
                  OUTPUT_VARIABLE wheel_tag OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(wheel_tag IN_LIST wheel_tags_seen)
    set(dist_dir ${PROJECT_BINARY_DIR}/dist/${tag})
    if(NOT tag MATCHES "^python2" AND NOT wheel_check_pair)
      set(wheel_check_pair ${VARKEL_PYTHON_EXE_${wheel_first_${wheel_tag}}}
                           ${VARKEL_PYTHON_EXE_${tag}})
    endif()
  else()
    set(dist_dir ${PROJECT_BINARY_DIR}/dist)
    list(APPEND wheel_tags_seen "${wheel_tag}")
    set(wheel_first_${wheel_tag} ${tag})
  endif()
  set(make_wheel ${VARKEL_PYTHON_EXE_${tag}} ${PROJECT_SOURCE_DIR}/tools/make_wheel.py
      --module $<TARGET_FILE:${VARKEL_PYTHON_TARGET_${tag}}>
      --source ${PROJECT_SOURCE_DIR} --dist-dir ${dist_dir}
      --add varkel_tools/$<TARGET_FILE_NAME:${VARKEL_PYTHON_TARGET_${tag}}_batch>
            $<TARGET_FILE:${VARKEL_PYTHON_TARGET_${tag}}_batch>
      --data share/man/man1/varkel.1 ${command_docs}/varkel.1
      --data share/bash-completion/completions/varkel ${command_docs}/varkel)
  add_custom_target(wheel-${tag} COMMAND ${make_wheel}
                    DEPENDS ${VARKEL_PYTHON_TARGET_${tag}} ${VARKEL_PYTHON_TARGET_${tag}}_batch
                    VERBATIM)
  add_custom_target(pip-install-${tag} COMMAND ${make_wheel} --pip-install
                    DEPENDS ${VARKEL_PYTHON_TARGET_${tag}} ${VARKEL_PYTHON_TARGET_${tag}}_batch
                    VERBATIM)
  add_dependencies(wheel-${tag} command_docs)
  add_dependencies(pip-install-${tag} command_docs)
  add_dependencies(wheels wheel-${tag})
  if(NOT tag MATCHES "^python2")
    set(wheel_check_newest ${VARKEL_PYTHON_EXE_${tag}})
  endif()
endforeach()
# The wheels target in a build of its own: Python 2.7 and the two Python 3s
# that share a wheel tag (else the last Python 3).
if(VARKEL_TESTS AND VARKEL_PYTHON_TAGS)
  if(NOT wheel_check_pair)
    set(wheel_check_pair ${wheel_check_newest})
  endif()
  set(wheel_check_27 OFF)
  if(PYTHON)
    set(wheel_check_27 ${PYTHON})
  endif()
  add_test(NAME install.wheels
           COMMAND ${PROJECT_SOURCE_DIR}/tests/install/check_wheels.sh ${PROJECT_SOURCE_DIR}
                   ${wheel_check_27} ${wheel_check_pair})
  set_tests_properties(install.wheels PROPERTIES TIMEOUT 900)
  # The version a build gives itself, under Python 2.7 and a Python 3.
  foreach(python IN ITEMS ${wheel_check_27} ${wheel_check_newest})
    if(python)
      execute_process(COMMAND ${python} -c "import sys; print('%d.%d' % sys.version_info[:2])"
                      OUTPUT_VARIABLE python_version OUTPUT_STRIP_TRAILING_WHITESPACE)
      add_test(NAME install.version.python${python_version}
               COMMAND ${PROJECT_SOURCE_DIR}/tests/install/check_version.sh ${python}
                       ${PROJECT_SOURCE_DIR})
    endif()
  endforeach()
endif()

# One line per interpreter, "tag interpreter module-directory", for the
# scripts that run something under each (bench/interpreters.py).
set(lines "")
foreach(tag IN LISTS VARKEL_PYTHON_TAGS)
  string(APPEND lines "${tag} ${VARKEL_PYTHON_EXE_${tag}} ${VARKEL_PYTHON_DIR_${tag}}\n")
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/python-interpreters.txt "${lines}")

if(VARKEL_TESTS)
  foreach(tag IN LISTS VARKEL_PYTHON_TAGS)
    varkel_python_tests(${tag} ${VARKEL_PYTHON_EXE_${tag}} ${VARKEL_PYTHON_DIR_${tag}})
  endforeach()
  # A type checker over the README's examples and examples/, once.
  if(VARKEL_PYTHON_TAGS)
    list(GET VARKEL_PYTHON_TAGS -1 tag)
    add_test(NAME types.mypy
             COMMAND ${CMAKE_COMMAND} -E env
                     "PYTHONPATH=${VARKEL_PYTHON_DIR_${tag}}:${PROJECT_SOURCE_DIR}/tests/python"
                     "PYTHONDONTWRITEBYTECODE=1" "VARKEL_TYPECHECK=1"
                     ${VARKEL_PYTHON_EXE_${tag}} -m unittest -v test_types.TypeCheck
             WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/python)
    set_tests_properties(types.mypy PROPERTIES TIMEOUT 300)
  endif()
  # The module as users install it, in scratch places only: the pip routes
  # for each interpreter with setuptools, the CMake one for each without.
  foreach(tag IN LISTS VARKEL_PYTHON_TAGS)
    execute_process(COMMAND ${VARKEL_PYTHON_EXE_${tag}} -c "import setuptools"
                    RESULT_VARIABLE no_setuptools OUTPUT_QUIET ERROR_QUIET)
    if(no_setuptools)
      add_test(NAME install.cmake.${tag}
               COMMAND ${PROJECT_SOURCE_DIR}/tests/install/check_cmake_install.sh
                       ${VARKEL_PYTHON_EXE_${tag}} ${PROJECT_SOURCE_DIR})
      set_tests_properties(install.cmake.${tag} PROPERTIES TIMEOUT 600)
    else()
      add_test(NAME install.pip.${tag}
               COMMAND ${PROJECT_SOURCE_DIR}/tests/install/check_install.sh
                       ${VARKEL_PYTHON_EXE_${tag}} ${PROJECT_SOURCE_DIR})
      set_tests_properties(install.pip.${tag} PROPERTIES TIMEOUT 600)
      if(tag MATCHES "^python2")
        list(APPEND sdist_check_tags ${tag})
      else()
        set(sdist_check_py3 ${tag})
      endif()
    endif()
  endforeach()
  # The source distribution by both routes: Python 2.7 and the last Python 3
  # with setuptools.
  foreach(tag IN LISTS sdist_check_tags sdist_check_py3)
    add_test(NAME install.sdist.${tag}
             COMMAND ${PROJECT_SOURCE_DIR}/tests/install/check_sdist.sh
                     ${VARKEL_PYTHON_EXE_${tag}} ${PROJECT_SOURCE_DIR})
    set_tests_properties(install.sdist.${tag} PROPERTIES TIMEOUT 600)
  endforeach()
endif()
