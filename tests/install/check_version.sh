#!/bin/sh
# The version the Python packages give themselves (tools/version.py): the
# header's for the commit tagged with it, a development version naming the
# commit before that tag, a version after the release naming the commit
# once past it, and an unpacked source distribution's own; never a git
# checkout around the tree.
#
#   check_version.sh PYTHON SOURCE_DIR
set -eu
PYTHON=$1
SRC=$2
. "$(dirname "$0")/common.sh"
command -v git >/dev/null || { echo "no git here: nothing to check"; exit 0; }

repo="$scratch/repo"
mkdir -p "$repo/include/varkel"
cp "$SRC/include/varkel/version.h" "$repo/include/varkel/"
release=$("$PYTHON" -c 'import sys; sys.path.insert(0, sys.argv[1]); import version; print(version.release(sys.argv[2]))' \
          "$SRC/tools" "$repo")
version() { "$PYTHON" "$SRC/tools/version.py" "$1"; }
g() { git -C "$repo" -c user.name=t -c user.email=t@example.invalid "$@" >/dev/null; }

[ "$(version "$repo")" = "$release" ] || fail "no git: not the header's version"
g init -q
echo one >"$repo/a"; g add -A; g commit -q -m one
echo two >"$repo/a"; g commit -q -am two
head=$(git -C "$repo" rev-parse --short=12 HEAD)
want="$release.dev2+g$head"
[ "$(version "$repo")" = "$want" ] || fail "untagged: '$(version "$repo")', not '$want'"
g tag v0.0.1 HEAD~1
want="$release.dev1+g$head"
[ "$(version "$repo")" = "$want" ] || fail "after another tag: '$(version "$repo")', not '$want'"
g tag "v$release"
[ "$(version "$repo")" = "$release" ] || fail "at the release's tag: '$(version "$repo")'"
echo three >"$repo/a"; g commit -q -am three
head=$(git -C "$repo" rev-parse --short=12 HEAD)
want="$release+1.g$head"
[ "$(version "$repo")" = "$want" ] || fail "past the release: '$(version "$repo")', not '$want'"
echo "a git checkout: $release.devN+gHASH before the tag, $release at it, $release+N.gHASH past it"

# an unpacked source distribution, inside another project's checkout
mkdir -p "$repo/vendor/varkel/include/varkel"
cp "$SRC/include/varkel/version.h" "$repo/vendor/varkel/include/varkel/"
printf 'Metadata-Version: 2.1\nName: varkel\nVersion: %s.dev7+gabc\n' "$release" \
    >"$repo/vendor/varkel/PKG-INFO"
[ "$(version "$repo/vendor/varkel")" = "$release.dev7+gabc" ] ||
    fail "a source distribution: '$(version "$repo/vendor/varkel")', not its PKG-INFO's"
echo "a source distribution: the version it was made with"
