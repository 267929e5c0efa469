#!/bin/sh
# check_stream_example.sh PROGRAM SCRATCH [EMULATOR...]: examples/cpp/stream.cpp
# as a user runs it, through pipes: a round trip of data larger than its
# pieces, empty data, and the refusals (a message cut inside its header, a
# short challenge). A cross-built PROGRAM runs under the EMULATOR command
# (qemu-user and its options).
set -eu
program=$1 scratch=$2
shift 2
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"
head -c 300007 /dev/urandom >data
"$@" "$program" encrypt 'a key' 'a challenge' <data >message
[ "$(wc -c <message)" -eq $((300007 + 23)) ] || { echo "the message is not 23 bytes longer" >&2; exit 1; }
"$@" "$program" decrypt 'a key' 'a challenge' <message | cmp - data

: >empty
"$@" "$program" encrypt k 'a challenge' <empty >header
[ "$(wc -c <header)" -eq 23 ] || { echo "empty data did not give the header alone" >&2; exit 1; }
[ "$("$@" "$program" decrypt k 'a challenge' <header | wc -c)" -eq 0 ]

head -c 10 message >cut.bin
if "$@" "$program" decrypt 'a key' 'a challenge' <cut.bin >/dev/null 2>err; then
  echo "a cut message decrypted" >&2; exit 1
fi
grep -q 'the message is shorter than its header' err
if "$@" "$program" encrypt k 'short' <data >/dev/null 2>err; then
  echo "a short challenge was taken" >&2; exit 1
fi
grep -q 'the challenge is too short' err
echo "stream example: ok"
