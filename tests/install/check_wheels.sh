#!/bin/sh
# CMake's wheels target, for several interpreters in one build: one wheel
# file for each interpreter (the later of two that share a wheel tag in
# dist/<tag>/), each with LICENSE in its .dist-info, each installing with its
# own interpreter's pip, offline, a module that imports and round-trips.
#
#   check_wheels.sh SOURCE_DIR PYTHON2.7 PYTHON3...   (PYTHON2.7 may be OFF)
set -eu
SRC=$1
PY27=$2
shift 2
PYTHON=${PY27}
[ "$PYTHON" != OFF ] || PYTHON=$1
. "$(dirname "$0")/common.sh"

py3s=$(printf '%s;' "$@")
quiet cmake -S "$SRC" -B "$scratch/build" -DPYTHON="$PY27" -DVARKEL_PYTHON3="${py3s%;}" \
    -DVARKEL_TESTS=OFF -DVARKEL_BENCH=OFF -DVARKEL_INSTALL=OFF
quiet cmake --build "$scratch/build" --target wheels -j4
wheels=$(cd "$scratch/build" && find dist -name 'varkel-*.whl' | sort)
echo "wheels:"; echo "$wheels" | sed 's/^/  /'

count=0
for python in $([ "$PY27" = OFF ] || echo "$PY27") "$@"; do
    count=$((count + 1))
    tag=$("$python" "$SRC/tools/make_wheel.py" --tag)
    # the folder that holds this interpreter's wheel: pip finds it there
    found=""
    for dir in $(cd "$scratch/build" && find dist -type d | sort); do
        n=$(ls "$scratch/build/$dir" | grep -c -- "-$tag\.whl$" || true)
        [ "$n" -le 1 ] || fail "$dir holds $n wheels tagged $tag"
        if [ "$n" = 1 ] && [ -z "$found" ]; then
            target="$scratch/target-$count"
            if "$python" -m pip install --no-index --no-deps --disable-pip-version-check -q \
                   --find-links "$scratch/build/$dir" --target "$target" varkel >/dev/null 2>&1 &&
               PYTHONPATH="$target" "$python" -c '
import varkel
k = varkel.EncTypeX()
assert k.decrypt(b"k", b"12345678", k.encrypt(b"k", b"12345678", b"x")) == bytearray(b"x")
' 2>/dev/null; then
                found=$dir
            fi
            rm -rf "$target"
        fi
    done
    [ -n "$found" ] || fail "no wheel that $python installs and imports"
    echo "$python: $tag, from $found"
done
[ "$(echo "$wheels" | wc -l)" -eq "$count" ] || fail "$count interpreters, but these wheels: $wheels"

for wheel in $wheels; do
    "$PYTHON" - "$scratch/build/$wheel" "$SRC/LICENSE" <<'PY' || fail "$wheel carries no LICENSE"
import io, re, sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
licenses = [n for n in names if re.match(r'[^/]+\.dist-info/(licenses/)?LICENSE$', n)]
with io.open(sys.argv[2], 'rb') as f:
    assert licenses and zipfile.ZipFile(sys.argv[1]).read(licenses[0]) == f.read(), names
PY
done
echo "every wheel carries LICENSE"
