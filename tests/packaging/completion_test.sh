#!/usr/bin/env bash
# The bash completion offers the right options and files for each command
# form. Usage: completion_test.sh <source dir>
set -u

source_dir=${1:?usage: completion_test.sh <source dir>}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/xavro_completion.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT

# shellcheck source=../../completions/xavro.bash
source "$source_dir/completions/xavro.bash" || { echo "cannot source the completion"; exit 1; }
complete -p xavro >/dev/null 2>&1 || { echo "the completion is not registered for xavro"; exit 1; }

# A receiver's and a sender's directory in one: a set of parts with its
# metafile and reports, a correction, a log, a format file and a subdirectory.
cd "$scratch" || exit 1
touch photo.jpg photo.p01 photo.p02 photo.xmf photo.err photo.e01 photo.cor photo.c01 \
      notes.txt mail.log format.def single.xav joined.upl REPORT.ERR
mkdir outbox

failures=0

# Completes the command line given as words, the last word being the one
# under the cursor (or word number $at, when set), and compares the sorted
# offers with the expected ones.
expect() {
    local expected=$1
    shift
    COMP_WORDS=(xavro "$@")
    COMP_CWORD=${at:-$((${#COMP_WORDS[@]} - 1))}
    COMPREPLY=()
    _xavro
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ')
    got=${got% }
    if [[ $got != "$expected" ]]; then
        echo "FAIL: xavro $* (completing word ${COMP_CWORD})"
        echo "  expected: [$expected]"
        echo "  got:      [$got]"
        failures=$((failures + 1))
    fi
}

# Options, matched in any case, in the order the program knows them.
expect '-# --help --version -V -c -f -g -h -j -k -ka -p -q -r -s -sb -sp -sysop -t -tb -x -y' '-'
expect '--help --version' '--'
expect '-s -sb -sp -sysop' '-s'
expect '-tb' '-TB'
expect '-k -ka' photo '-k'

# The first name: every file and directory, and the bare name of each set.
expect 'photo photo.c01 photo.cor photo.e01 photo.err photo.jpg photo.p01 photo.p02 photo.xmf' 'ph'
expect 'outbox' 'out'
expect 'single single.xav' 's'

# Option values: numbers, ranges and texts get nothing; -tb a file. The
# value is used up, so the word after it is the first name again.
expect '' '-s' ''
expect '' '-r' '3'
expect '' '-t' '/e'
expect 'format.def' '-tb' 'fo'
expect 'notes.txt' '-s' '30' 'no'

# -c applies encoded files: parts, single files and joined files.
expect 'joined.upl outbox photo.p01 photo.p02 single.xav' '-c' ''
# -x scans any file as a log; the word after the log is a filter text.
expect 'mail.log' '-x' 'ma'
expect '' 'mail.log' '-x' ''
expect '' 'mail.x' 'ph'

# The second word: another report when joining, the original's directory
# for an error report, the output directory when encoding, none for the
# forms that take no second name.
at=2 expect 'REPORT.ERR outbox photo.e01 photo.err' 'photo.err' '' '-j'
expect 'REPORT.ERR outbox photo.e01 photo.err' '-j' 'photo.err' ''
expect 'outbox' 'photo.err' ''
expect 'outbox' 'photo.jpg' ''
expect '' 'photo.cor' ''
expect '' 'photo' ''
expect '' 'photo.jpg' 'outbox' ''

# A value option eats the next word, and that word still counts as a later
# option: "-t -x" is a termination text and extraction both.
expect '' '-t' '-x' 'mail.log' ''

if ((failures)); then
    echo "$failures completion case(s) failed"
    exit 1
fi
echo "completion: all cases passed"
