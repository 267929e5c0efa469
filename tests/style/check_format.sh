#!/bin/sh
# The C++ sources as .clang-format lays them out: lists every file that
# clang-format would change, and fails if there is one.
set -eu
SRC=$1
FORMAT=${2:-clang-format}
cd "$SRC"
status=0
for f in $(git ls-files '*.cpp' '*.h' 2>/dev/null || find include src tests fuzz bench examples -name '*.cpp' -o -name '*.h'); do
    if ! "$FORMAT" --dry-run --Werror "$f" >/dev/null 2>&1; then
        echo "not formatted: $f (clang-format -i $f)" >&2
        status=1
    fi
done
exit $status
