#!/bin/sh
# The CMake route of README.md's Installing section, for an interpreter
# without setuptools or wheel: a build of its own for that interpreter alone
# (-DPYTHON=OFF -DVARKEL_PYTHON3=...), whose pip-install-<tag> target
# installs the module and varkel_tools with the interpreter's pip; then the
# command, the stubs, the version, and pip uninstall leaving nothing. The
# interpreter is a scratch venv of the one given, which stands for the
# user's; the given interpreter's own bin/varkel stays as it was.
#
#   check_cmake_install.sh PYTHON SOURCE_DIR
set -eu
PYTHON=$1
SRC=$2
. "$(dirname "$0")/common.sh"

# The build's tag of the interpreter: a free-threaded one is python3.13t.
tag=python$("$PYTHON" -c 'import sys, sysconfig; print("%d.%d%s" % (sys.version_info[:2] + ("t" if sysconfig.get_config_var("Py_GIL_DISABLED") else "",)))')

venv="$scratch/venv"
"$PYTHON" -m venv --without-pip --system-site-packages "$venv"
before=$(snapshot "$venv")
quiet cmake -S "$SRC" -B "$scratch/build" -DPYTHON=OFF -DVARKEL_PYTHON3="$venv/bin/python" \
    -DVARKEL_TESTS=OFF -DVARKEL_BENCH=OFF -DVARKEL_INSTALL=OFF
quiet cmake --build "$scratch/build" --target "pip-install-$tag" -j4
wheel=$(ls "$scratch"/build/dist/varkel-*.whl)
echo "cmake --build --target pip-install-$tag: $(basename "$wheel")"

for f in share/man/man1/varkel.1 share/bash-completion/completions/varkel; do
    [ -s "$venv/$f" ] || fail "pip-install-$tag put no $f under the venv"
done
# and CMake's own install (its component varkel here, VARKEL_INSTALL being off)
quiet cmake --build "$scratch/build" -j4
quiet cmake --install "$scratch/build" --prefix "$scratch/prefix" --component varkel
for f in share/man/man1/varkel.1 share/bash-completion/completions/varkel; do
    cmp -s "$scratch/prefix/$f" "$scratch/build/command-docs/${f##*/}" ||
        fail "cmake --install put no $f under its prefix"
done
echo "manual page and bash completion: in the venv and in CMake's install"
site=$(dirname "$(find "$venv" -type d -name varkel_tools | head -n 1)")
for f in varkel.pyi varkel-stubs/__init__.pyi varkel_tools/py.typed varkel_tools/_version.py; do
    [ -f "$site/$f" ] || fail "the install has no $f"
done
cd "$scratch"
printf 'through the command' >plain
"$venv/bin/varkel" encrypt --key k --challenge 12345678 plain |
    "$venv/bin/python" -m varkel_tools decrypt --key k --challenge 12345678 | cmp plain -
want="varkel $("$PYTHON" "$SRC/tools/version.py" "$SRC")"
got=$("$venv/bin/varkel" --version)
[ "$got" = "$want" ] || fail "varkel --version says '$got', tools/version.py '$want'"
"$venv/bin/python" -c 'import inspect, varkel; print(inspect.signature(varkel.EncTypeX.decrypt))' |
    grep -qx '(self, key, validate, data)' || fail "no signature for decrypt"
echo "varkel command and module: ok ($got)"
"$venv/bin/python" "$SRC/tests/install/batch_check.py" "$venv"

quiet "$venv/bin/python" -m pip uninstall -y varkel
[ "$(snapshot "$venv")" = "$before" ] || fail "pip uninstall left files behind in $venv"
echo "pip uninstall: nothing left"
own_bin_unchanged
