# What check_install.sh and check_cmake_install.sh share, sourced after they
# set PYTHON: a scratch directory removed at exit, fail, quiet (runs a
# command, showing its output only when it fails), snapshot (every file
# under a directory with its checksum), and the interpreter's own bin/varkel
# (or its absence) as it was at the start, which own_bin_unchanged compares.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$*" >&2; exit 1; }
quiet() { "$@" >"$scratch/log" 2>&1 || { cat "$scratch/log" >&2; fail "failed: $*"; }; }
snapshot() { (cd "$1" && find . -type f ! -name '*.pyc' | sort | xargs cksum); }

own_bin=$("$PYTHON" -c 'import os, sys; print(os.path.join(sys.prefix, "bin", "varkel"))')
own_before=$(cksum "$own_bin" 2>/dev/null || echo absent)
own_bin_unchanged() {
    [ "$(cksum "$own_bin" 2>/dev/null || echo absent)" = "$own_before" ] ||
        fail "the interpreter's own $own_bin changed"
}
