#!/bin/sh
# Formats the C++ of the tree (src, tests, bench, fuzz) as .clang-format says:
#   tools/format.sh            rewrites the files that are not formatted
#   tools/format.sh --check    changes nothing; lists them and fails when any is
# Only files git tracks are touched, so a build tree or a scratch file is left
# alone. clang-format 14 is wanted: another version lays some lines out
# otherwise, and the check would then fail on a tree that is formatted.
set -eu
cd "$(dirname "$0")/.."

mode=fix
case ${1:-} in
"") ;;
--check) mode=check ;;
*)
    echo "usage: tools/format.sh [--check]" >&2
    exit 2
    ;;
esac

format=${CLANG_FORMAT:-}
if [ -z "$format" ]; then
    for candidate in clang-format-14 clang-format; do
        if command -v "$candidate" >/dev/null 2>&1; then
            format=$candidate
            break
        fi
    done
fi
if [ -z "$format" ]; then
    echo "format: clang-format 14 is missing (apt-get install clang-format-14)" >&2
    exit 2
fi
case $("$format" --version) in
*" version 14."*) ;;
*) echo "format: $format is not version 14; its layout may differ from the committed one" >&2 ;;
esac

list=$(mktemp)
trap 'rm -f "$list"' EXIT
git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' \
    'fuzz/*.cpp' 'fuzz/*.h' >"$list"

if [ "$mode" = fix ]; then
    xargs "$format" -i --style=file <"$list"
    exit 0
fi

# One file a line: the files whose layout differs from what the formatter makes.
unformatted=0
while IFS= read -r file; do
    if ! "$format" --style=file "$file" | cmp -s - "$file"; then
        echo "format: $file is not formatted (tools/format.sh formats it)"
        unformatted=$((unformatted + 1))
    fi
done <"$list"
if [ "$unformatted" -gt 0 ]; then
    echo "format: $unformatted files are not formatted"
    exit 1
fi
