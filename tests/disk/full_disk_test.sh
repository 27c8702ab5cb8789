#!/usr/bin/env bash
# Writers against a real full disk: a small file system, mounted in a user
# and mount namespace of the test's own, filled up so that the encoded file
# fits and nothing after it does. (The other writers meet a full disk in
# the end-to-end tests, through a file-size limit or a link to /dev/full;
# the file list is too small for the one and is removed before it is
# written, links included, so it needs the real thing.)
#
# usage: full_disk_test.sh XAVRO        exit 77 (skipped) where the machine
#                                       allows no such namespace or mount
set -u
xavro=$(realpath "$1") || exit 1
work=$(mktemp -d "${TMPDIR:-/tmp}/xavro-disk.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/disk"

if ! unshare -rm sh -c "mount -t tmpfs -o size=8k none '$work/disk'" 2>/dev/null; then
    echo "no user and mount namespace here: skipped"
    exit 77
fi

# Runs inside the namespace; prints what it checks and fails on the first
# difference.
scenario=$(cat <<'SCENARIO'
set -eu
xavro=$1 disk=$2 console=$3/console.txt
mount -t tmpfs -o size=64k none "$disk"
cd "$disk"
printf 'a short text to send\n' >note.txt
"$xavro" note.txt </dev/null >/dev/null
# The filler takes every block left. Encoding again writes the same bytes
# over the encoded file, into the blocks it gives up; the list then finds
# the disk full, whatever size a block has here.
head -c 1048576 /dev/zero >filler 2>/dev/null || true
set +e
"$xavro" note.txt -# -y </dev/null >"$console" 2>&1
status=$?
set -e
if [ "$status" -ne 14 ]; then echo "file list on a full disk: exit $status, 14 expected"; cat "$console"; exit 1; fi
if [ -e xavro.fls ]; then echo "a failed file list was left behind: '$(cat xavro.fls)'"; exit 1; fi
if [ "$(cat note.txt)" != "a short text to send" ]; then echo "the source changed"; exit 1; fi
if ! grep -q "Encoding successful!" "$console"; then echo "the encoded file was not reported"; cat "$console"; exit 1; fi
# The encoded file is whole: it decodes elsewhere.
mkdir "$3/check" && cp note.xav "$3/check/"
(cd "$3/check" && "$xavro" note </dev/null >/dev/null)
cmp -s "$3/check/note.txt" note.txt || { echo "the encoded file does not decode to the source"; exit 1; }
echo "file list on a full disk: exit 14, no list left, encoded file whole"
SCENARIO
)
unshare -rm sh -c "$scenario" scenario "$xavro" "$work/disk" "$work"
