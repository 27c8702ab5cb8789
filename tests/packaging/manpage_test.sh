#!/usr/bin/env bash
# The manual page renders without a warning and documents what the program
# itself lists in its help text. Usage: manpage_test.sh <source dir> <xavro>
# Exits 77 (skipped) on a machine without groff.
set -u

source_dir=${1:?usage: manpage_test.sh <source dir> <xavro>}
xavro=${2:?usage: manpage_test.sh <source dir> <xavro>}
man_page=$source_dir/xavro.1
fail() { echo "FAIL: $*"; exit 1; }

command -v groff >/dev/null || { echo "SKIPPED: groff is not installed"; exit 77; }
[[ -f $man_page ]] || fail "no manual page at $man_page"

warnings=$(groff -ww -man -z "$man_page" 2>&1)
[[ -z $warnings ]] || fail "groff warns: $warnings"
text=$(groff -man -Tascii -P-cbou "$man_page" 2>&1) || fail "groff cannot render the page"

for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -q "^$section\$" <<<"$text" || fail "no $section section"
done

# Every option the help text names has its own entry in OPTIONS, where an
# entry begins at the indent of the option list.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/xavro_manpage.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
help=$(cd "$scratch" && "$xavro" 2>&1) || fail "xavro without arguments exits with $?"
options=$(grep -oE '^ *-[a-zA-Z#]+' <<<"$help" | tr -d ' ' | sort -u)
[[ -n $options ]] || fail "found no options in the help text"
option_section=$(sed -n '/^OPTIONS$/,/^FILES$/p' <<<"$text")
for option in $options; do
    grep -qE "^       ${option}( |,|\$)" <<<"$option_section" || fail "option $option has no entry"
done

if command -v man >/dev/null; then
    (cd "$source_dir" && MANWIDTH=80 man ./xavro.1 </dev/null >"$scratch/man.out" 2>"$scratch/man.err") \
        || fail "man ./xavro.1 failed: $(cat "$scratch/man.err")"
    grep -q 'EXIT STATUS' "$scratch/man.out" || fail "man ./xavro.1 rendered no page"
    [[ ! -s $scratch/man.err ]] || fail "man ./xavro.1 warns: $(cat "$scratch/man.err")"
fi
echo "manual page: renders cleanly and lists every option of the help text"
