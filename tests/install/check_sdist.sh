#!/bin/sh
# The source distribution, made by `setup.py sdist` from the files of the
# repository, builds by both routes: pip from the archive, and CMake from
# the unpacked tree (its wheel-<tag> target); each installs a module that
# imports and round-trips and calls itself by the version of the archive.
#
#   check_sdist.sh PYTHON SOURCE_DIR
set -eu
PYTHON=$1
SRC=$2
. "$(dirname "$0")/common.sh"

# The files the repository holds (as they are now), nothing built.
mkdir "$scratch/source"
if git -C "$SRC" rev-parse --show-toplevel >/dev/null 2>&1; then
    (cd "$SRC" && git ls-files -z | xargs -0 sh -c 'for f; do [ -e "$f" ] && echo "$f"; done' sh |
        tar cf - -T -) | tar xf - -C "$scratch/source"
else
    cp -r "$SRC"/. "$scratch/source"
fi
rm -f "$scratch/source/varkel_tools/_version.py"
cd "$scratch/source"
quiet "$PYTHON" setup.py sdist --dist-dir "$scratch/sdist"
archive=$(ls "$scratch"/sdist/varkel-*.tar.gz)
echo "setup.py sdist: $(basename "$archive")"
mkdir "$scratch/unpacked"
tar xzf "$archive" -C "$scratch/unpacked"
tree=$(ls -d "$scratch"/unpacked/varkel-*)
for f in PKG-INFO LICENSE README.md CMakeLists.txt cmake/python-module.cmake scripts/find-python \
         src/core/exports.map sources.txt flags.txt tools/make_wheel.py tools/version.py \
         varkel_tools/_version.py.in docs/python.md; do
    [ -e "$tree/$f" ] || fail "the source distribution has no $f"
done
version=$(sed -n 's/^Version: *//p' "$tree/PKG-INFO")

check() {  # DIR: the module and varkel_tools installed there, of the archive's version
    (cd "$scratch" && PYTHONPATH="$1" "$PYTHON" -c '
import sys, varkel, varkel_tools
assert varkel.__file__.startswith(sys.argv[1]), varkel.__file__
k = varkel.EncTypeX()
assert k.decrypt(b"k", b"12345678", k.encrypt(b"k", b"12345678", b"sdist")) == bytearray(b"sdist")
assert varkel_tools.__version__ == sys.argv[2], (varkel_tools.__version__, sys.argv[2])
' "$1" "$version") || fail "what $2 installed does not work"
}

# pip, from the archive
quiet "$PYTHON" -m pip install --no-index --no-build-isolation --disable-pip-version-check \
    --target "$scratch/pip" "$archive"
check "$scratch/pip" "pip install of the archive"
echo "pip install of the archive: ok ($version)"

# CMake, from the unpacked tree, for this interpreter alone
if "$PYTHON" -c 'import sys; sys.exit(sys.version_info[0] != 2)'; then
    pythons="-DPYTHON=$PYTHON -DVARKEL_PYTHON3=OFF"
    tag=python2.7
else
    pythons="-DPYTHON=OFF -DVARKEL_PYTHON3=$PYTHON"
    tag=python$("$PYTHON" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
fi
quiet cmake -S "$tree" -B "$scratch/build" $pythons -DVARKEL_TESTS=OFF -DVARKEL_BENCH=OFF \
    -DVARKEL_INSTALL=OFF
quiet cmake --build "$scratch/build" --target "wheel-$tag" -j4
wheel=$(ls "$scratch"/build/dist/varkel-*.whl)
quiet "$PYTHON" -m pip install --no-index --no-deps --disable-pip-version-check \
    --target "$scratch/cmake" "$wheel"
check "$scratch/cmake" "the CMake build of the unpacked archive"
echo "CMake build of the unpacked archive: ok ($(basename "$wheel"))"
