#!/bin/sh
# CPython 3.X (3.14, 3.15) from Debian sid's binary packages, unpacked into a
# private root on Debian 12 without installing anything system-wide. The sid
# build needs glibc 2.38+, so the root also holds sid's libc6 and the sid
# libraries the interpreter and its stdlib modules link; the interpreter's
# ELF interpreter and RPATH are pointed at them with patchelf (unpacked from
# bookworm into the same root). Bookworm's own libc is not touched.
# Usage: sid-python.sh VER WORKDIR ROOT     (VER: 3.14 or 3.15)
# Result: ROOT/usr/bin/python$VER with pip, headers in ROOT/usr/include/python$VER.
set -eu
V=${1:?version}; W=${2:?workdir}; R=${3:?root}
HERE=$(cd "$(dirname "$0")" && pwd)
PRIVATE_APT=$W/apt; . "$HERE/private-apt.sh"
mkdir -p "$W/debs-$V" "$R" && cd "$W/debs-$V"
pkgs=$(apt-cache $APTOPTS depends --recurse --no-recommends --no-suggests \
        --no-conflicts --no-breaks --no-replaces --no-enhances \
        python$V python$V-venv libpython$V-dev python$V-dev \
        python3-pip-whl python3-setuptools-whl 2>/dev/null |
       grep -E '^[a-z0-9]' | sort -u |
       grep -vxE 'cdebconf|debconf|libdebian-installer4|libnewt0\.52|libslang2|libtextwrap1|ca-certificates|openssl|linux-libc-dev|libc6-dev|libc-dev-bin|libexpat1-dev|zlib1g-dev|libcrypt-dev|rpcsvc-proto|libtirpc-dev|libnsl-dev')
apt-get $APTOPTS download $pkgs >/dev/null
apt-get $APTOPTS download patchelf/bookworm >/dev/null
for f in *.deb; do dpkg -x "$f" "$R"; done
L=$R/usr/lib/x86_64-linux-gnu
PE() { "$R/usr/bin/patchelf" "$@"; }
# patchelf is a bookworm binary: it runs against the system libc.
PE --set-interpreter "$L/ld-linux-x86-64.so.2" --force-rpath --set-rpath "$L" "$R/usr/bin/python$V"
# Debian's multiarch pyconfig.h wrapper includes <x86_64-linux-gnu/python3.X/pyconfig.h>
# from the compiler's system dirs; put the real one in its place.
cp "$R/usr/include/x86_64-linux-gnu/python$V/pyconfig.h" "$R/usr/include/python$V/pyconfig.h"
ln -sf "python$V" "$R/usr/bin/python3"
# ensurepip (and so venv) looks for pip's wheel in WHEEL_PKG_DIR, compiled
# in as the system's /usr/share/python-wheels (bookworm's pip 23, too old for
# 3.14): point it at the root's own copy of sid's wheels.
sed -i "s|'WHEEL_PKG_DIR': '/usr/share/python-wheels/'|'WHEEL_PKG_DIR': '$R/usr/share/python-wheels/'|" \
    "$R"/usr/lib/python$V/_sysconfigdata_*.py
# pip for the interpreter itself, from sid's wheel of it (Debian turns
# ensurepip off for its own Python): installs run in scratch venvs that see
# the root's packages.
"$R/usr/bin/python$V" -m zipfile -e "$R"/usr/share/python-wheels/pip-*.whl "$R/usr/lib/python3/dist-packages/"
"$R/usr/bin/python$V" -m pip --version
"$R/usr/bin/python$V" -VV
