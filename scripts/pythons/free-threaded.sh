#!/bin/sh
# A free-threaded CPython 3.X (3.Xt) built on Debian 12 from a Debian source
# package of python3.X (its .orig.tar.xz is the upstream release tarball):
# the newest version of it whose files the archive serves (trixie's 3.13.5
# for 3.13; the archive serves no source of 3.14 or 3.15 at the time of
# writing, and the script then fails saying so). Needs the C build tools
# and the development packages scripts/get-pythons installs. /etc/apt is not
# touched: apt runs on a private state (see private-apt.sh).
# Usage: free-threaded.sh VER WORKDIR PREFIX     (VER: 3.13, 3.14, ...)
# Result: PREFIX/bin/python$VER"t".
set -eu
V=${1:?version}; W=${2:?workdir}; PREFIX=${3:?prefix}
HERE=$(cd "$(dirname "$0")" && pwd)
PRIVATE_APT=$W/apt; . "$HERE/private-apt.sh"
src=$W/src-$V
rm -rf "$src" && mkdir -p "$src" && cd "$src"
versions=$(apt-cache $APTOPTS showsrc "python$V" 2>/dev/null | sed -n 's/^Version: //p' | sort -rV -u)
[ -n "$versions" ] || { echo "free-threaded.sh: the archive lists no source package python$V" >&2; exit 1; }
got=
for v in $versions; do
    if apt-get $APTOPTS source --download-only "python$V=$v" >"$src/download.log" 2>&1; then
        got=$v
        break
    fi
    echo "free-threaded.sh: python$V $v is listed but its files are not served" >&2
    rm -f ./*.dsc ./*.tar.*
done
[ -n "$got" ] || { echo "free-threaded.sh: no source of python$V can be downloaded: the archive lists" $versions "but serves none of their files" >&2; exit 1; }
upstream=${got%%-*}
upstream=${upstream#*:}
tar xf "python${V}_${upstream}.orig.tar.xz"
cd "Python-$upstream"
./configure --prefix="$PREFIX" --disable-gil --with-ensurepip=install >"$W/configure-${V}t.log" 2>&1
make -j"${JOBS:-6}" >"$W/make-${V}t.log" 2>&1
make install >"$W/install-${V}t.log" 2>&1
cd / && rm -rf "$src"
"$PREFIX/bin/python${V}t" -VV
