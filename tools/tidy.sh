#!/bin/sh
# Runs clang-tidy 14 over the program's sources (src/, with their headers) as
# .clang-tidy says, with the compile commands of a CMake build:
#   cmake -S . -B build -DCMAKE_EXPORT_COMPILE_COMMANDS=ON && tools/tidy.sh build
# Fails when it finds anything, and ends with the findings, one a line.
# TIDY_JOBS sets how many run at once (at most the processors there are).
set -eu
cd "$(dirname "$0")/.."

build=${1:-build}
if [ ! -f "$build/compile_commands.json" ]; then
    echo "tidy: $build/compile_commands.json is missing;" \
        "configure with cmake -S . -B $build -DCMAKE_EXPORT_COMPILE_COMMANDS=ON" >&2
    exit 2
fi
if ! command -v clang-tidy-14 >/dev/null 2>&1; then
    echo "tidy: clang-tidy-14 is missing (apt-get install clang-tidy-14)" >&2
    exit 2
fi
processors=$(nproc 2>/dev/null || echo 1)
jobs=${TIDY_JOBS:-$processors}
[ "$jobs" -le "$processors" ] || jobs=$processors

out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
if command -v run-clang-tidy-14 >/dev/null 2>&1; then
    # Its arguments are patterns over the compile commands' file names: the
    # sources this build compiles, so the other system's platform files stay out.
    run-clang-tidy-14 -clang-tidy-binary "$(command -v clang-tidy-14)" -p "$build" -j "$jobs" -quiet \
        "^$PWD/src/" >"$out" 2>&1 || status=$?
else
    # The same, one clang-tidy a source.
    sed -n 's|^ *"file": "\(.*\)",*$|\1|p' "$build/compile_commands.json" | grep "^$PWD/src/" |
        xargs -P "$jobs" -n 1 clang-tidy-14 -p "$build" --quiet >"$out" 2>&1 || status=$?
fi
# Colour codes out, then the findings: a header's turn up once for each
# source that includes it.
sed 's/\x1b\[[0-9;]*m//g' "$out" | grep -v '^[0-9]* warnings\? \(and [0-9]* errors\? \)\?generated\.$' |
    grep -v '^Suppressed\|^Use -header-filter\|^Error while processing' || true
findings=$(sed 's/\x1b\[[0-9;]*m//g' "$out" | grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' | sort -u |
    sed "s|^$PWD/||; s|,-warnings-as-errors\]$|]|")
if [ -n "$findings" ]; then
    echo
    echo "tidy: $(echo "$findings" | wc -l) findings:"
    echo "$findings"
    exit 1
fi
if [ "$status" -ne 0 ]; then
    echo "tidy: clang-tidy failed (status $status)"
    exit 1
fi
echo "tidy: nothing found"
