#!/bin/sh
# Free-threaded CPython 3.13 (3.13t) built on Debian 12 from Debian trixie's
# source package (its .orig.tar.xz is the upstream release tarball).
# Needs: apt reachable, bookworm's build deps for CPython (gcc, make,
# libssl-dev libffi-dev zlib1g-dev libbz2-dev liblzma-dev libsqlite3-dev
# libreadline-dev libncurses-dev uuid-dev). /etc/apt is not touched: a
# private apt state (see private-apt.sh) is used.
# Usage: free-threaded-313.sh WORKDIR PREFIX
set -eu
W=${1:?workdir}; PREFIX=${2:?prefix}
HERE=$(cd "$(dirname "$0")" && pwd)
PRIVATE_APT=$W/apt; . "$HERE/private-apt.sh"
mkdir -p "$W/src" && cd "$W/src"
apt-get $APTOPTS source --download-only 'python3.13=3.13.5-2+deb13u5'
rm -rf Python-3.13.5 && tar xf python3.13_3.13.5.orig.tar.xz
cd Python-3.13.5
./configure --prefix="$PREFIX" --disable-gil --with-ensurepip=install \
    > "$W/configure-313t.log" 2>&1
make -j"${JOBS:-$(nproc)}" > "$W/make-313t.log" 2>&1
make install > "$W/install-313t.log" 2>&1
"$PREFIX/bin/python3.13t" -VV
