# The extension module for each Python interpreter found, and the Python
# suites run once under each.
#
# PYTHON is the Python 2.7 interpreter (found by CMakeLists.txt); its module
# is built into build/python. VARKEL_PYTHON3 lists the Python 3 interpreters
# (3.8 or later) to build for; left empty, it is every python3 under pyenv's
# versions and the python3 on PATH; OFF builds for Python 2.7 alone. Each gets its module in build/<tag>,
# where tag names the interpreter ("python3.11", and "python3.11-system" for
# a second interpreter of the same version outside pyenv), and its tests are
# named <tag>.<suite>, as "python2.7.test_binding" for the 2.7 ones.
# Needs MODULE_SOURCES and varkel_core.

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
  # varkel_tools' native part beside it, as dir/varkel_tools/_batch<suffix>: the
  # package itself comes from the source tree, which finds it there.
  add_library(${target}_batch MODULE ${PROJECT_SOURCE_DIR}/src/tools/batch_module.cpp)
  target_include_directories(${target}_batch PRIVATE ${include_dir})
  target_link_libraries(${target}_batch PRIVATE varkel_core)
  # Its core is its own: none of the core's symbols is exported, so that
  # calls never bind to the copy in another module of the process.
  target_link_options(${target}_batch PRIVATE -Wl,--exclude-libs,ALL)
  target_compile_options(${target}_batch PRIVATE ${VARKEL_WARNINGS} ${VARKEL_CORE_FLAGS}
                         ${VARKEL_MODULE_FLAGS})
  set_target_properties(${target}_batch PROPERTIES
    OUTPUT_NAME _batch PREFIX "" SUFFIX "${suffix}"
    LIBRARY_OUTPUT_DIRECTORY ${dir}/varkel_tools)
endfunction()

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
    set_tests_properties(${tag}.${suite} PROPERTIES TIMEOUT 900)
  endforeach()
endfunction()

# ---- Python 2.7 ---------------------------------------------------------------
set(VARKEL_PYTHON_TAGS)
if(PYTHON)
  varkel_python_headers(${PYTHON} PYTHON_INCLUDE_DIR)
  if(NOT PYTHON_INCLUDE_DIR)
    message(FATAL_ERROR "${PYTHON} has no headers (Python.h): install its development files or set PYTHON to another Python 2.7.")
  endif()
  message(STATUS "Python 2.7: ${PYTHON} (headers in ${PYTHON_INCLUDE_DIR})")
  varkel_python_module(varkel_module ${PYTHON_INCLUDE_DIR} ${PROJECT_BINARY_DIR}/python ".so")
  set(VARKEL_PYTHON_TAGS python2.7)
  set(VARKEL_PYTHON_EXE_python2.7 ${PYTHON})
  set(VARKEL_PYTHON_DIR_python2.7 ${PROJECT_BINARY_DIR}/python)
  set(VARKEL_PYTHON_TARGET_python2.7 varkel_module)
endif()

# ---- Python 3 -------------------------------------------------------------------
set(candidates ${VARKEL_PYTHON3})
if(VARKEL_PYTHON3 STREQUAL "OFF")
  set(candidates)
elseif(NOT candidates)
  if(DEFINED ENV{PYENV_ROOT})
    set(pyenv_root "$ENV{PYENV_ROOT}")
  else()
    set(pyenv_root "$ENV{HOME}/.pyenv")
  endif()
  file(GLOB pyenv_pythons "${pyenv_root}/versions/3.*/bin/python3")
  list(SORT pyenv_pythons COMPARE NATURAL)
  find_program(path_python3 NAMES python3 NO_CACHE
               PATHS /usr/local/bin /usr/bin NO_DEFAULT_PATH)
  set(candidates ${pyenv_pythons} ${path_python3})
endif()
set(seen_real_paths)
foreach(python IN LISTS candidates)
  get_filename_component(real "${python}" REALPATH)
  if(real IN_LIST seen_real_paths)
    continue()
  endif()
  list(APPEND seen_real_paths "${real}")
  execute_process(
    COMMAND ${python} -c "import sys; print('%d.%d' % sys.version_info[:2])"
    OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE result ERROR_QUIET)
  if(NOT result EQUAL 0 OR version VERSION_LESS 3.8)
    if(VARKEL_PYTHON3)
      message(STATUS "${python}: no Python 3.8 or later that runs, skipped")
    endif()
    continue()
  endif()
  varkel_python_headers(${python} include_dir)
  if(NOT include_dir)
    message(STATUS "Python ${version}: ${python} has no headers, skipped")
    continue()
  endif()
  set(tag python${version})
  if(tag IN_LIST VARKEL_PYTHON_TAGS)
    set(tag python${version}-system)
  endif()
  if(tag IN_LIST VARKEL_PYTHON_TAGS)
    continue()
  endif()
  message(STATUS "Python ${version}: ${python} (headers in ${include_dir}), as ${tag}")
  varkel_python_suffix(${python} suffix)
  varkel_python_module(varkel_module_${tag} ${include_dir} ${PROJECT_BINARY_DIR}/${tag} ${suffix})
  list(APPEND VARKEL_PYTHON_TAGS ${tag})
  set(VARKEL_PYTHON_EXE_${tag} ${python})
  set(VARKEL_PYTHON_DIR_${tag} ${PROJECT_BINARY_DIR}/${tag})
  set(VARKEL_PYTHON_TARGET_${tag} varkel_module_${tag})
endforeach()

if(NOT VARKEL_PYTHON_TAGS)
  message(WARNING "No Python interpreter to build the module for: only the C++ core is built.")
endif()

# varkel_tools/_version.py from its template, as setup.py writes it: the
# package in the source tree, which the suites import, carries the version.
configure_file(${PROJECT_SOURCE_DIR}/varkel_tools/_version.py.in
               ${PROJECT_SOURCE_DIR}/varkel_tools/_version.py @ONLY)

# For each interpreter, a wheel of the module and varkel_tools in dist/
# (wheel-<tag>), and that wheel installed into the interpreter with its own
# pip (pip-install-<tag>; `python -m pip uninstall varkel` removes it): the
# route for an interpreter without setuptools or wheel.
add_custom_target(wheels)
foreach(tag IN LISTS VARKEL_PYTHON_TAGS)
  set(make_wheel ${VARKEL_PYTHON_EXE_${tag}} ${PROJECT_SOURCE_DIR}/tools/make_wheel.py
      --version ${PROJECT_VERSION} --module $<TARGET_FILE:${VARKEL_PYTHON_TARGET_${tag}}>
      --source ${PROJECT_SOURCE_DIR} --dist-dir ${PROJECT_BINARY_DIR}/dist
      --add varkel_tools/$<TARGET_FILE_NAME:${VARKEL_PYTHON_TARGET_${tag}}_batch>
            $<TARGET_FILE:${VARKEL_PYTHON_TARGET_${tag}}_batch>)
  add_custom_target(wheel-${tag} COMMAND ${make_wheel}
                    DEPENDS ${VARKEL_PYTHON_TARGET_${tag}} ${VARKEL_PYTHON_TARGET_${tag}}_batch
                    VERBATIM)
  add_custom_target(pip-install-${tag} COMMAND ${make_wheel} --pip-install
                    DEPENDS ${VARKEL_PYTHON_TARGET_${tag}} ${VARKEL_PYTHON_TARGET_${tag}}_batch
                    VERBATIM)
  add_dependencies(wheels wheel-${tag})
endforeach()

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
    endif()
  endforeach()
endif()
