#!/bin/sh
# The pip routes of README.md's Installing section, offline, for an
# interpreter with setuptools (with or without the wheel package):
# setup.py build; pip install --no-build-isolation into a target; pip wheel,
# and that wheel installed into an environment of its own, with the `varkel`
# command, the stubs and the version, then pip uninstall leaving nothing.
#
# Nothing here touches the user's environment. Every install goes into a
# scratch place: a venv on Python 3, the user scheme under a scratch
# PYTHONUSERBASE on Python 2.7. (pip uninstall removes a distribution's
# console scripts from the bin/ of the interpreter that runs it, wherever
# the distribution was installed: run from the interpreter itself over an
# install into a scratch --prefix, it deleted the interpreter's own
# bin/varkel.) A scratch environment that stands for the user's has the
# command installed first and must be the same, byte for byte, at the end,
# as must the interpreter's own bin/varkel (or its absence).
#
#   check_install.sh PYTHON SOURCE_DIR
set -eu
PYTHON=$1
SRC=$2
. "$(dirname "$0")/common.sh"

py3=$("$PYTHON" -c 'import sys; print(int(sys.version_info[0] >= 3))')
pip_flags="--no-index --no-build-isolation --disable-pip-version-check"

# A copy of just what a source tree ships, so that nothing built in SRC leaks in.
mkdir "$scratch/source"
(cd "$SRC" && cp -r setup.py pyproject.toml sources.txt flags.txt LICENSE README.md varkel.pyi \
    src include tools varkel_tools "$scratch/source/")
rm -f "$scratch/source/varkel_tools/_version.py"
cd "$scratch/source"

# An environment of its own: "make_env DIR" makes it; "env_python DIR" is
# the interpreter that installs into it; "env_run DIR CMD..." runs in it.
make_env() {
    if [ "$py3" = 1 ]; then
        # the interpreter's setuptools (and wheel, if any) and pip, seen from the venv
        "$PYTHON" -m venv --without-pip --system-site-packages "$1"
    else
        mkdir -p "$1"
    fi
}
env_python() { if [ "$py3" = 1 ]; then echo "$1/bin/python"; else echo "$PYTHON"; fi; }
env_run() (
    if [ "$py3" = 0 ]; then export PYTHONUSERBASE="$1"; fi
    shift
    "$@"
)
# (--ignore-installed: an install of the interpreter's own, as run-example
# makes, would satisfy pip already; nothing of it is uninstalled.)
env_install() {
    if [ "$py3" = 1 ]; then
        quiet "$1/bin/python" -m pip install $pip_flags --ignore-installed "$2"
    else
        env_run "$1" quiet "$PYTHON" -m pip install $pip_flags --ignore-installed --user "$2"
    fi
}
env_uninstall() { env_run "$1" quiet "$(env_python "$1")" -m pip uninstall -y varkel; }

# 1. setup.py build, apart from CMake's build/ (warnings are errors, as in
#    the CMake build of the tests)
VARKEL_WERROR=1 quiet "$PYTHON" setup.py -q build
so=$(ls "$PWD"/build-setuptools/*/lib.*/varkel*.so)
[ ! -e build ] || fail "setup.py build wrote into build/"
echo "setup.py build: $so"

# 1b. other settings, and another interpreter of the same version, are built
#     afresh in the same tree, each against its own headers, never from
#     another build's objects
built_afresh() {  # LOG INCLUDE_DIR: the log compiled the module against INCLUDE_DIR
    ! grep -q "skipping 'varkel' extension" "$1" &&
        grep -q -- "-I$2 .*-c src/core/framing.cpp" "$1"
}
include=$("$PYTHON" -c 'import sysconfig; print(sysconfig.get_config_var("INCLUDEPY"))')
VARKEL_WERROR=1 VARKEL_PORTABLE=1 "$PYTHON" setup.py build >"$scratch/portable.log" 2>&1 ||
    { cat "$scratch/portable.log" >&2; fail "setup.py build with VARKEL_PORTABLE=1 failed"; }
built_afresh "$scratch/portable.log" "$include" && grep -q -- '-DVARKEL_PORTABLE=1' \
    "$scratch/portable.log" || fail "VARKEL_PORTABLE=1 reused the objects of the build before"
echo "setup.py build with VARKEL_PORTABLE=1: built afresh, apart from the first"
version=$("$PYTHON" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
for other in /usr/bin/python"$version" /usr/local/bin/python"$version" \
             "$HOME"/.pyenv/versions/"$version".*/bin/python"$version"; do
    [ -x "$other" ] && [ "$(readlink -f "$other")" != "$(readlink -f "$PYTHON")" ] &&
        "$other" -c 'import setuptools, sysconfig' 2>/dev/null || continue
    other_include=$("$other" -c 'import sysconfig; print(sysconfig.get_config_var("INCLUDEPY"))')
    [ -f "$other_include/Python.h" ] || continue
    "$other" setup.py build >"$scratch/other.log" 2>&1 ||
        { cat "$scratch/other.log" >&2; fail "setup.py build with $other failed"; }
    built_afresh "$scratch/other.log" "$other_include" ||
        fail "$other reused the objects that $PYTHON built, made with other headers"
    echo "setup.py build with $other: built afresh, against $other_include"
    break
done

# 2. pip install --no-build-isolation into a target, and again with
#    VARKEL_PORTABLE=1, which a second install from the same tree must not
#    ignore
quiet "$PYTHON" -m pip install $pip_flags --target "$scratch/target" .
echo "pip install --target: $(ls "$scratch"/target/varkel*.so)"
VARKEL_PORTABLE=1 "$PYTHON" -m pip install -v $pip_flags --target "$scratch/portable" . \
    >"$scratch/portable.log" 2>&1 ||
    { cat "$scratch/portable.log" >&2; fail "pip install with VARKEL_PORTABLE=1 failed"; }
grep -q -- '-DVARKEL_PORTABLE=1' "$scratch/portable.log" &&
    ! cmp -s "$scratch"/target/varkel*.so "$scratch"/portable/varkel*.so ||
    fail "pip install with VARKEL_PORTABLE=1 installed the module of the install before"
echo "pip install --target with VARKEL_PORTABLE=1: the portable build"
for dir in "$(dirname "$so")" "$scratch/target"; do
    (cd "$scratch" && PYTHONPATH="$dir" "$PYTHON" -c '
import sys, varkel
assert varkel.__file__.startswith(sys.argv[1]), varkel.__file__
k = varkel.EncTypeX()
msg = k.encrypt(b"key", b"challenge", b"round trip")
assert k.decrypt(b"key", b"challenge", msg) == bytearray(b"round trip")
print("import and round trip: ok (%s)" % varkel.__file__)
' "$dir")
    (cd "$scratch" && PYTHONPATH="$dir" "$PYTHON" "$SRC/tests/install/batch_check.py" "$dir")
done

# 3. pip wheel: a wheel that installs offline wherever this interpreter runs
quiet "$PYTHON" -m pip wheel $pip_flags --no-deps -w "$scratch/dist" .
wheel=$(ls "$scratch"/dist/varkel-*.whl)
"$PYTHON" - "$wheel" "$SRC/LICENSE" <<'PY' || fail "$wheel carries no LICENSE"
import io, re, sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
licenses = [n for n in names if re.match(r'[^/]+\.dist-info/(licenses/)?LICENSE$', n)]
with io.open(sys.argv[2], 'rb') as f:
    assert licenses and zipfile.ZipFile(sys.argv[1]).read(licenses[0]) == f.read(), names
PY
echo "pip wheel: $(basename "$wheel"), with LICENSE"

# The environment that stands for the user's, with the command installed.
users="$scratch/users"
make_env "$users"
env_install "$users" "$wheel"
users_before=$(snapshot "$users")
[ -n "$(find "$users" -path '*/bin/varkel')" ] || fail "no varkel command in $users"

# 4. the wheel installed into an environment of its own
own="$scratch/own"
make_env "$own"
own_files=$(snapshot "$own")
env_install "$own" "$wheel"
bin="$own/bin/varkel"
[ -x "$bin" ] || fail "pip put no varkel command at $bin"
site=$(dirname "$(find "$own" -type d -name varkel_tools | head -n 1)")
for f in varkel.pyi varkel-stubs/__init__.pyi varkel_tools/py.typed varkel_tools/__init__.pyi \
         varkel_tools/_version.py; do
    [ -f "$site/$f" ] || fail "the install has no $f"
done
for f in share/man/man1/varkel.1 share/bash-completion/completions/varkel; do
    [ -s "$own/$f" ] || fail "the install has no $f under its prefix $own"
done
if command -v man >/dev/null; then
    MANWIDTH=80 man -l "$own/share/man/man1/varkel.1" 2>&1 | grep -q 'VARKEL ENCRYPT' ||
        fail "the installed manual page does not render"
fi
printf 'through the command' >"$scratch/plain"
env_run "$own" "$bin" encrypt --key k --challenge 12345678 -i "$scratch/plain" -o "$scratch/msg"
env_run "$own" "$bin" decrypt --key k --challenge 12345678 -i "$scratch/msg" -o "$scratch/back"
cmp "$scratch/plain" "$scratch/back"
env_run "$own" "$bin" encrypt --key k --challenge 12345678 "$scratch/plain" |
    (cd "$scratch" && env_run "$own" "$(env_python "$own")" -m varkel_tools decrypt \
        --key k --challenge 12345678 -) | cmp "$scratch/plain" -
want="varkel $("$PYTHON" "$SRC/tools/version.py" "$scratch/source")"   # (a copy: no git)
got=$(cd "$scratch" && env_run "$own" "$bin" --version)
[ "$got" = "$want" ] || fail "varkel --version says '$got', tools/version.py '$want'"
got=$(cd "$scratch" && env_run "$own" "$(env_python "$own")" -c \
      'import varkel_tools; print("varkel " + varkel_tools.__version__)')
[ "$got" = "$want" ] || fail "varkel_tools.__version__ gives '$got', not '$want'"
echo "varkel command: ok ($bin, $got)"
# From the source tree, as the README has the commands run: its varkel_tools
# comes first on the path and must still run; and no varkel.egg-info at its
# top, which Python 2.7's pip, run there, takes for an installed varkel
# (`pip uninstall varkel` then finds no files to remove).
got=$(env_run "$own" "$(env_python "$own")" -m varkel_tools --version)
[ "$got" = "$want" ] || fail "python -m varkel_tools --version in the source tree says '$got'"
[ ! -e varkel.egg-info ] || fail "the build left varkel.egg-info at the top of the source tree"

# 5. pip uninstall takes all of it away again
env_uninstall "$own"
[ "$(snapshot "$own")" = "$own_files" ] || {
    snapshot "$own" >&2
    fail "pip uninstall left files behind in $own"
}
echo "pip uninstall: nothing left"

[ "$(snapshot "$users")" = "$users_before" ] ||
    fail "installing and uninstalling elsewhere changed the user's environment $users"
own_bin_unchanged
echo "the user's environment and $own_bin: untouched"
