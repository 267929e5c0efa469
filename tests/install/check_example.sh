#!/bin/sh
# Runs the README's set-up command, scripts/run-example, as a fresh machine
# would, but with pip installing into a scratch target instead of the
# interpreter's site-packages; the example must end with its round trip.
set -eu
SRC=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A copy of the source tree without build directories, which other tests
# are writing into while this one runs.
mkdir "$scratch/source" "$scratch/target"
tar -C "$SRC" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$scratch/source" -xf -
out=$(PIP_TARGET="$scratch/target" PYTHONPATH="$scratch/target" \
      "$scratch/source/scripts/run-example" 2>&1) || {
    printf '%s\n' "$out" >&2
    exit 1
}
printf '%s\n' "$out"
printf '%s\n' "$out" | grep -q '^decrypted:    Hello from varkel: a round trip through the cipher\.$'
