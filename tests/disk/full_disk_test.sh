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

# An error report on a full disk: the older report stays as it was. The
# receiver's first decoding lacks a line and leaves metafile and report;
# its metafile then stands where the next decoding writes its own (the same
# bytes, into the blocks it gives up), the filler takes the rest, and the
# new report finds no room.
mkdir "$disk/receiver"
mount -t tmpfs -o size=64k none "$disk/receiver"
cd "$disk/receiver"
head -c 3000 /dev/zero | tr '\0' 'x' >data.bin
"$xavro" data.bin </dev/null >/dev/null
rm data.bin
LC_ALL=C sed -i '5d' data.xav
cp data.xav "$3/data.xav"
set +e
"$xavro" data </dev/null >/dev/null 2>&1
status=$?
set -e
if [ "$status" -ne 11 ]; then echo "the damaged decoding gave $status, 11 expected"; exit 1; fi
mv data.xmf 'data.xm$'
printf 'an older report\r\n' >data.err
head -c 1048576 /dev/zero >filler 2>/dev/null || true
set +e
"$xavro" data -y </dev/null >"$console" 2>&1
status=$?
set -e
if [ "$status" -ne 1 ]; then echo "report on a full disk: exit $status, 1 expected"; cat "$console"; exit 1; fi
if ! grep -q "Can't write error report 'data.err'" "$console"; then echo "no message for the report"; cat "$console"; exit 1; fi
if [ "$(cat data.err)" != "$(printf 'an older report\r\n')" ]; then echo "the older report changed"; exit 1; fi
if [ -e 'data.er$' ]; then echo "a draft report was left behind"; exit 1; fi
cmp -s data.xav "$3/data.xav" || { echo "the received file changed"; exit 1; }
echo "error report on a full disk: exit 1, older report kept, no draft left"

# A decoding on a full disk ends with status 1 and takes its unfinished
# metafile and the transfer's lock with it: the next run finds the
# directory as it was.
mkdir "$disk/decoder"
mount -t tmpfs -o size=64k none "$disk/decoder"
cd "$disk/decoder"
cp "$disk/note.xav" .
head -c 1048576 /dev/zero >filler 2>/dev/null || true
set +e
"$xavro" note </dev/null >"$console" 2>&1
status=$?
set -e
if [ "$status" -ne 1 ]; then echo "decoding on a full disk: exit $status, 1 expected"; cat "$console"; exit 1; fi
if ! grep -q "Write error! Can't continue." "$console"; then echo "no message for the metafile"; cat "$console"; exit 1; fi
for left in note.txt 'note.xm$' 'note.lk$' note.xmf; do
    if [ -e "$left" ]; then echo "'$left' was left behind by a decoding on a full disk"; exit 1; fi
done
echo "decoding on a full disk: exit 1, no metafile, no lock left"
SCENARIO
)
unshare -rm sh -c "$scenario" scenario "$xavro" "$work/disk" "$work"
