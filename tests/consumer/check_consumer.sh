#!/bin/sh
# check_consumer.sh WAY SOURCE SCRATCH: builds and runs the example program
# in a separate CMake project that takes the core from SOURCE one WAY
# (add_subdirectory, fetchcontent or find_package), working in SCRATCH
# (emptied first). CMAKE, CXX, GENERATOR and MAKE_PROGRAM name the tools.
# The ways shared, both and parent_export check the shared library, a prefix
# with both libraries and a parent project that exports its own targets,
# no_gtest a configure without GoogleTest;
# CTYPES_PYTHONS lists the interpreters that run the ctypes script.
set -eu
way=$1 src=$2 scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch/home"
jobs=$(nproc 2>/dev/null || echo 2)

# No Python 2.7 to be found: no pyenv, nothing on PATH but the system's.
isolated() {
  env -u PYTHON HOME="$scratch/home" PYENV_ROOT="$scratch/home/no-pyenv" \
      PATH=/usr/bin:/bin "$@"
}
if python=$(isolated "$src/scripts/find-python" 2.7 2>/dev/null); then
  echo "a Python 2.7 is still found ($python): the test cannot show that none is needed" >&2
  exit 1
fi

configure() {  # configure DIR BUILD [ARGS...]
  dir=$1 build=$2
  shift 2
  isolated "$CMAKE" -S "$dir" -B "$build" -G "$GENERATOR" \
      ${MAKE_PROGRAM:+-DCMAKE_MAKE_PROGRAM="$MAKE_PROGRAM"} \
      -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
      "$@" >"$build.configure.log" 2>&1 || { cat "$build.configure.log" >&2; exit 1; }
  isolated "$CMAKE" --build "$build" -j"$jobs" >"$build.build.log" 2>&1 ||
      { cat "$build.build.log" >&2; exit 1; }
}

run_example() {  # run_example PROGRAM
  out=$("$1") || { printf '%s\n' "$out" >&2; exit 1; }
  printf '%s\n' "$out"
  printf '%s\n' "$out" | grep -q '^decrypted:    Hello from varkel: a round trip through the cipher\.$'
}

# install_core BUILD PREFIX [ARGS...]: the core alone, installed, its build
# tree removed (the installed package must stand without it).
install_core() {
  build=$1 prefix=$2
  shift 2
  configure "$src" "$build" -DVARKEL_PYTHON=OFF -DVARKEL_TESTS=OFF -DVARKEL_BENCH=OFF "$@"
  isolated "$CMAKE" --install "$build" --prefix "$prefix" >/dev/null
  rm -rf "$build"
}

# The shared-library file names the version asks for: libvarkel.so.0.1.0
# with the SONAME libvarkel.so.0.1 (before 1.0 a minor version may change the
# interface; from 1.0 on, the major version alone).
version_number() {
  sed -n "s/^#define VARKEL_VERSION_$1 \([0-9]*\)$/\1/p" "$src/include/varkel/version.h"
}
major=$(version_number MAJOR) minor=$(version_number MINOR) patch=$(version_number PATCH)
if [ "$major" = 0 ]; then soname=libvarkel.so.0.$minor; else soname=libvarkel.so.$major; fi

needs_shared() {  # needs_shared PROGRAM yes|no: whether it loads libvarkel.so
  if readelf -d "$1" | grep -q "NEEDED.*\[$soname\]"; then got=yes; else got=no; fi
  [ "$got" = "$2" ] || { echo "$1 needs $soname: $got, expected $2" >&2; exit 1; }
}

# pkg_consumers PREFIX: the C example and the C stream program built with
# `pkg-config --cflags --libs varkel` alone, as C99 with every warning an
# error, and run; with the shared library in the prefix, the C++ example as
# well and the ctypes script.
pkg_consumers() {
  pc_dir=$(dirname "$(find "$1" -name varkel.pc)")
  flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs varkel)
  libdir=$(PKG_CONFIG_PATH=$pc_dir pkg-config --variable=libdir varkel)
  # shellcheck disable=SC2086  # the flags are words
  cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$scratch/c_roundtrip" \
      "$src/examples/c/roundtrip.c" $flags
  out=$(LD_LIBRARY_PATH=$libdir "$scratch/c_roundtrip") || { printf '%s\n' "$out" >&2; exit 1; }
  printf '%s\n' "$out"
  printf '%s\n' "$out" | grep -q '^step by step: the same 51 bytes$'
  # shellcheck disable=SC2086
  cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$scratch/c_stream" \
      "$src/tests/consumer/c_stream.c" $flags
  LD_LIBRARY_PATH=$libdir "$scratch/c_stream" | grep -qx 'c streams: ok' ||
      { LD_LIBRARY_PATH=$libdir "$scratch/c_stream" >&2; exit 1; }
  if [ -e "$libdir/libvarkel.so" ]; then
    needs_shared "$scratch/c_roundtrip" yes
    # shellcheck disable=SC2086
    "$CXX" -std=c++11 -Wall -Wextra -Werror -o "$scratch/cpp_roundtrip" \
        "$src/examples/cpp/roundtrip.cpp" $flags
    run_example_with "$libdir" "$scratch/cpp_roundtrip"
    for python in ${CTYPES_PYTHONS:-}; do
      "$python" "$src/tests/consumer/ctypes_roundtrip.py" "$libdir/libvarkel.so"
    done
  else
    needs_shared "$scratch/c_roundtrip" no
  fi
}

run_example_with() {  # run_example_with LIBDIR PROGRAM
  out=$(LD_LIBRARY_PATH=$1 "$2") || { printf '%s\n' "$out" >&2; exit 1; }
  printf '%s\n' "$out" | grep -q '^decrypted:    Hello from varkel: a round trip through the cipher\.$'
}

case $way in
add_subdirectory)
  configure "$src/examples/cpp" "$scratch/example" -DVARKEL_SOURCE_DIR="$src"
  run_example "$scratch/example/roundtrip"
  ;;
fetchcontent)
  configure "$src/tests/consumer/fetchcontent" "$scratch/example" -DVARKEL_SOURCE_DIR="$src"
  run_example "$scratch/example/roundtrip"
  ;;
find_package)
  prefix="$scratch/prefix"
  configure "$src" "$scratch/varkel" -DVARKEL_PYTHON=OFF -DVARKEL_TESTS=OFF -DVARKEL_BENCH=OFF
  isolated "$CMAKE" --install "$scratch/varkel" --prefix "$prefix" >/dev/null
  # The installed package must stand without the build tree.
  rm -rf "$scratch/varkel"

  # The core's public headers, and only those: none of the binding's.
  installed=$(cd "$prefix/include" && find . -type f | sort | tr '\n' ' ')
  expected=$(cd "$src/include" && find . -type f -name '*.h' | sort | tr '\n' ' ')
  if [ "$installed" != "$expected" ]; then
    echo "installed headers: $installed; expected: $expected" >&2
    exit 1
  fi
  # Each one compiles alone, with the installed include directory only and
  # the oldest standard the headers promise.
  for h in "$prefix"/include/varkel/*.h; do
    name=varkel/$(basename "$h")
    printf '#include <%s>\n' "$name" |
      "$CXX" -std=c++11 -Wall -Wextra -Wpedantic -Werror -fsyntax-only \
             -I"$prefix/include" -x c++ - ||
      { echo "$name does not compile alone" >&2; exit 1; }
  done

  configure "$src/examples/cpp" "$scratch/example" -DCMAKE_PREFIX_PATH="$prefix"
  grep -qx "varkel_DIR:PATH=$prefix/lib.*/cmake/varkel" "$scratch/example/CMakeCache.txt" ||
      { echo "the example did not take the installed package" >&2; exit 1; }
  run_example "$scratch/example/roundtrip"
  needs_shared "$scratch/example/roundtrip" no
  pkg_consumers "$prefix"
  ;;
shared)
  prefix="$scratch/prefix"
  install_core "$scratch/varkel" "$prefix" -DBUILD_SHARED_LIBS=ON
  libdir=$(dirname "$(find "$prefix" -name "libvarkel.so*" | head -n 1)")
  [ -f "$libdir/libvarkel.so.$major.$minor.$patch" ] && [ -L "$libdir/$soname" ] &&
      [ -L "$libdir/libvarkel.so" ] ||
      { echo "expected libvarkel.so.$major.$minor.$patch and its links in $libdir" >&2; ls -l "$libdir" >&2; exit 1; }
  readelf -d "$libdir/libvarkel.so" | grep -q "SONAME.*\[$soname\]" ||
      { echo "the SONAME is not $soname" >&2; readelf -d "$libdir/libvarkel.so" >&2; exit 1; }
  [ ! -e "$libdir/libvarkel.a" ] || { echo "a shared install put in the static library" >&2; exit 1; }
  "${PYTHON3:-python3}" "$src/tests/consumer/check_exports.py" "$libdir/libvarkel.so" "$prefix/include"
  configure "$src/examples/cpp" "$scratch/example" -DCMAKE_PREFIX_PATH="$prefix"
  needs_shared "$scratch/example/roundtrip" yes
  run_example "$scratch/example/roundtrip"
  pkg_consumers "$prefix"
  ;;
both)
  # The static and the shared library in one prefix: the package takes the
  # static one unless BUILD_SHARED_LIBS or VARKEL_SHARED_LIBS asks otherwise.
  prefix="$scratch/prefix"
  install_core "$scratch/varkel-static" "$prefix"
  install_core "$scratch/varkel-shared" "$prefix" -DBUILD_SHARED_LIBS=ON
  for choice in "no:" "yes:-DBUILD_SHARED_LIBS=ON" "yes:-DVARKEL_SHARED_LIBS=ON" \
                "no:-DBUILD_SHARED_LIBS=ON -DVARKEL_SHARED_LIBS=OFF"; do
    want=${choice%%:*} args=${choice#*:}
    rm -rf "$scratch/example"
    # shellcheck disable=SC2086
    configure "$src/examples/cpp" "$scratch/example" -DCMAKE_PREFIX_PATH="$prefix" $args
    needs_shared "$scratch/example/roundtrip" "$want"
    run_example "$scratch/example/roundtrip"
  done
  ;;
parent_export)
  # A parent that links the core into a library of its own, installs it and
  # exports it: its install works without the core's files, which a second
  # install of the component varkel adds for its package's users.
  prefix="$scratch/prefix"
  configure "$src/tests/consumer/parent" "$scratch/parent" -DVARKEL_SOURCE_DIR="$src"
  isolated "$CMAKE" --install "$scratch/parent" --prefix "$prefix" >/dev/null
  [ -f "$prefix/lib/cmake/greeter/greeterTargets.cmake" ] && [ ! -e "$prefix/include/varkel" ] ||
      { echo "the parent's install is not its own alone" >&2; exit 1; }
  isolated "$CMAKE" --install "$scratch/parent" --prefix "$prefix" --component varkel >/dev/null
  configure "$src/tests/consumer/downstream" "$scratch/downstream" -DCMAKE_PREFIX_PATH="$prefix"
  "$scratch/downstream/greet"
  ;;
no_gtest)
  # A configure of its own without GoogleTest stops and says how to go on.
  if isolated "$CMAKE" -S "$src" -B "$scratch/varkel" -G "$GENERATOR" -DVARKEL_PYTHON=OFF \
      -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$scratch/configure.log" 2>&1; then
    echo "the configure went on without GoogleTest" >&2
    exit 1
  fi
  grep -q 'configure with -DVARKEL_TESTS=OFF' "$scratch/configure.log" ||
      { cat "$scratch/configure.log" >&2; exit 1; }
  configure "$src" "$scratch/varkel" -DVARKEL_PYTHON=OFF -DVARKEL_TESTS=OFF
  ;;
*)
  echo "unknown way: $way" >&2
  exit 2
  ;;
esac
