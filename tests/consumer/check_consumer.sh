#!/bin/sh
# check_consumer.sh WAY SOURCE SCRATCH: builds and runs the example program
# in a separate CMake project that takes the core from SOURCE one WAY
# (add_subdirectory, fetchcontent or find_package), working in SCRATCH
# (emptied first). CMAKE, CXX, GENERATOR and MAKE_PROGRAM name the tools.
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
if python=$(isolated "$src/scripts/find-python2" 2>/dev/null); then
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
  ;;
*)
  echo "unknown way: $way" >&2
  exit 2
  ;;
esac
