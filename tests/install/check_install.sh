#!/bin/sh
# Builds the module as Python users do (setup.py build, and pip install into a
# scratch target), then imports each result and runs a round trip with it.
set -eu
PYTHON=$1
SRC=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# a copy of just what a source tree ships, so that nothing built in SRC leaks in
mkdir "$scratch/source"
cp -r "$SRC/setup.py" "$SRC/sources.txt" "$SRC/flags.txt" "$SRC/LICENSE" "$SRC/src" "$SRC/include" "$SRC/README.md" \
      "$SRC/varkel_tools" "$scratch/source/"
cd "$scratch/source"
# Python 3's pip builds in an isolated environment that it would fill from
# the network; offline, the interpreter's own setuptools and wheel build it.
pip_build=
if "$PYTHON" -c 'import sys; sys.exit(sys.version_info[0] < 3)'; then
    pip_build=--no-build-isolation
fi

# warnings are errors here, as in the CMake build of the tests
VARKEL_WERROR=1 "$PYTHON" setup.py -q build --build-base "$scratch/build" >/dev/null
so=$(ls "$scratch"/build/lib.*/varkel*.so)
echo "setup.py build: $so"

"$PYTHON" -m pip install -q --no-index --disable-pip-version-check $pip_build \
    --target "$scratch/target" . >/dev/null 2>&1 || {
    echo "pip install failed:" >&2
    "$PYTHON" -m pip install --no-index $pip_build --target "$scratch/target2" . >&2
    exit 1
}
echo "pip install: $(ls "$scratch"/target/varkel*.so)"

for dir in "$(dirname "$so")" "$scratch/target"; do
    (cd "$scratch" && PYTHONPATH="$dir" "$PYTHON" -c '
import varkel, sys
assert varkel.__file__.startswith(sys.argv[1]), varkel.__file__
k = varkel.EncTypeX()
key, val = bytearray(b"key"), bytearray(b"challenge")
msg = k.encrypt(key, val, b"round trip")
assert k.decrypt(key, val, msg) == bytearray(b"round trip")
print("import and round trip: ok (%s)" % varkel.__file__)
' "$dir")
done

# The command-line tool: pip install into a scratch prefix puts the `varkel`
# command in bin/, the command round-trips a message, and pip uninstall then
# leaves no file behind (module, tool, command and metadata all go).
# An install of the user's own stands on the path meanwhile (the scratch
# target above, as a site-packages would): installing into the prefix and
# uninstalling from it must leave that one as it is.
cd "$scratch/source"
users="$scratch/target"
users_files=$(cd "$users" && find . -type f | sort | xargs cksum)
PYTHONPATH="$users" "$PYTHON" -m pip install -q --no-index $pip_build \
    --disable-pip-version-check --ignore-installed \
    --prefix "$scratch/prefix" . >/dev/null 2>&1
# Where the prefix's scheme put the packages and the command (Debian's
# Python 3 adds a local/ and calls its folder dist-packages).
site=$(dirname "$(find "$scratch/prefix" -type d -name varkel_tools | head -n 1)")
bin=$(dirname "$(find "$scratch/prefix" -type f -path '*/bin/varkel' | head -n 1)")
export PYTHONPATH="$site:$users"
printf 'through the command' >"$scratch/plain"
"$bin/varkel" encrypt --key k --challenge 12345678 \
    -i "$scratch/plain" -o "$scratch/msg"
"$bin/varkel" decrypt --key k --challenge 12345678 \
    -i "$scratch/msg" -o "$scratch/back"
cmp "$scratch/plain" "$scratch/back"
"$bin/varkel" encrypt --key k --challenge 12345678 "$scratch/plain" |
    (cd "$scratch" && "$PYTHON" -m varkel_tools decrypt --key k --challenge 12345678 -) |
    cmp "$scratch/plain" -
# one version for the package, the C++ header and the command
want="varkel $(sed -n 's/^#define VARKEL_VERSION_STRING "\(.*\)"$/\1/p' "$SRC/include/varkel/version.h")"
got=$(cd "$scratch" && "$bin/varkel" --version)
if [ "$got" != "$want" ]; then
    echo "varkel --version says '$got', include/varkel/version.h '$want'" >&2
    exit 1
fi
echo "varkel command: ok ($bin/varkel, $got)"
# (Debian's pip refuses to uninstall from an interpreter it calls externally
# managed unless told: what it finds first on this path is the scratch one.)
PIP_BREAK_SYSTEM_PACKAGES=1 "$PYTHON" -m pip uninstall -q -y varkel >/dev/null 2>&1
left=$(find "$scratch/prefix" -type f)
if [ -n "$left" ]; then
    echo "pip uninstall left files behind:" >&2
    echo "$left" >&2
    exit 1
fi
echo "pip uninstall: nothing left"
if [ "$(cd "$users" && find . -type f | sort | xargs cksum)" != "$users_files" ]; then
    echo "installing into and uninstalling from the prefix changed the user's install in $users" >&2
    exit 1
fi
echo "the user's install: untouched"
