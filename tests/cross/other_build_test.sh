#!/usr/bin/env bash
# A transfer between this build and a build for another system (the Windows
# build under Wine, the arm64 and the big-endian s390x builds under qemu): the other build's encoded
# set decodes here byte for byte and the other way round, each set written
# the same on both; a damaged set is finished by a correction file from the
# other side, and the decoded file gets the sender's time on either side,
# also where summer time moves the clock; a name beyond ASCII gives the same
# part on both and arrives whole.
#   other_build_test.sh NATIVE_XAVRO OTHER_XAVRO [RUNNER...]
# Exit code 77 (skipped) when the other build or its runner is missing,
# unless the other build is named in XAVRO_CROSS_REQUIRED (paths separated
# by ":"), as CI names the builds it has just made: then that is a failure.
set -u
native="${1:?usage: other_build_test.sh NATIVE_XAVRO OTHER_XAVRO [RUNNER...]}"
other="${2:?usage: other_build_test.sh NATIVE_XAVRO OTHER_XAVRO [RUNNER...]}"
shift 2
runner=("$@")

fail() { echo "FAIL: $*"; exit 1; }
skip() {
  case ":${XAVRO_CROSS_REQUIRED:-}:" in *":$other:"*) fail "$* (required here)" ;; esac
  echo "SKIPPED: $*"
  exit 77
}

[ -f "$other" ] || skip "no other build at $other"
native=$(realpath "$native") && other=$(realpath "$other") || exit 1
if [ "${#runner[@]}" -gt 0 ]; then command -v "${runner[0]}" >/dev/null 2>&1 || skip "no ${runner[0]}"; fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/xavro_other.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT

# The other build runs with standard input closed, so it asks nothing.
run_native() { (cd "$1" && shift && "$native" "$@" </dev/null >/dev/null 2>&1); echo $?; }
run_other() { (cd "$1" && shift && "${runner[@]}" "$other" "$@" </dev/null >/dev/null 2>&1); echo $?; }
run_side() { local side="$1"; shift; if [ "$side" = native ]; then run_native "$@"; else run_other "$@"; fi; }

# 40 000 bytes of every value, last written 3 March 2001 08:15:42 local time.
mkdir "$scratch/original"
head -c 40000 /dev/urandom >"$scratch/original/sample.bin"
touch -d '2001-03-03 08:15:42' "$scratch/original/sample.bin"
sent_time=$(stat -c %Y "$scratch/original/sample.bin")

# The same set from both builds, byte for byte.
for side in native other; do
  mkdir "$scratch/sent-$side"
  cp -p "$scratch/original/sample.bin" "$scratch/sent-$side/"
  [ "$(run_side "$side" "$scratch/sent-$side" sample.bin)" = 0 ] || fail "$side build cannot encode"
done
(cd "$scratch/sent-native" && ls sample.p* >"$scratch/parts")
[ -s "$scratch/parts" ] || fail "no parts written"
while read -r part; do
  cmp -s "$scratch/sent-native/$part" "$scratch/sent-other/$part" || fail "$part differs between the builds"
done <"$scratch/parts"
[ "$(cd "$scratch/sent-other" && ls sample.p* | wc -l)" = "$(wc -l <"$scratch/parts")" ] ||
  fail "the builds wrote different numbers of parts"

# A file of one part sent both ways: both builds write the same part for it
# under the same name, and each receiver gets the file back whole, under
# its name, with its time. The settings (NAME=value) hold for every run.
#   one_part_both_ways LABEL FILE PART [NAME=value...]
# FILE lies in $scratch/one-part, which is removed afterwards.
one_part_both_ways() {
  local label="$1" file="$2" part="$3" dir="$scratch/one-part"
  shift 3
  local settings=("$@") sent_at side sender receiver at got
  set_up() { local setting; for setting in "${settings[@]}"; do export "$setting"; done; }
  sent_at=$(stat -c %Y "$dir/$file")
  for side in native other; do
    mkdir "$dir/$side"
    cp -p "$dir/$file" "$dir/$side/"
    [ "$(set_up && run_side "$side" "$dir/$side" "$file")" = 0 ] || fail "$label: the $side build cannot encode"
    [ -f "$dir/$side/$part" ] || fail "$label: the $side build names the part otherwise: $(ls "$dir/$side")"
  done
  footer() { grep -ao 'stop_XQ[^]]*]' "$dir/$1/$part"; }
  cmp -s "$dir/native/$part" "$dir/other/$part" ||
    fail "$label: the builds write different parts (footer '$(footer native)' here, '$(footer other)' there)"
  for sender in native other; do
    receiver=other
    [ "$sender" = other ] && receiver=native
    at="$dir/$sender-to-$receiver"
    mkdir "$at"
    cp "$dir/$sender/$part" "$at/"
    [ "$(set_up && run_side "$receiver" "$at" "$part")" = 0 ] || fail "$label: $sender to $receiver: decoding failed"
    cmp -s "$at/$file" "$dir/$file" || fail "$label: $sender to $receiver: not received whole under its name: $(ls "$at")"
    got=$(stat -c %Y "$at/$file")
    [ "$got" = "$sent_at" ] || fail "$label: $sender to $receiver: timestamp $((got - sent_at)) s off"
  done
  rm -rf "$dir"
}

# A name beyond ASCII is UTF-8 to every build: the same file gives the same
# part under the same short name on both, and either receiver creates the
# file under the characters it was sent with. The runs see a UTF-8 locale,
# as a user's shell would give them, so that Wine passes the name on whole.
mkdir "$scratch/one-part"
printf 'a name beyond ASCII\r\n' >"$scratch/one-part/Grüße.txt"
touch -d '2001-03-03 08:15:42' "$scratch/one-part/Grüße.txt"
one_part_both_ways 'Grüße.txt' 'Grüße.txt' gr____e.xav LC_ALL=C.UTF-8

# Each direction: the sender's set, damaged, decoded by the receiver (lines
# missing: metafile and error report), the report answered by the sender
# with a correction file, the correction applied by the receiver.
transfer() {
  local sender="$1" receiver="$2" at="$scratch/$1-to-$2"
  mkdir "$at"
  cp "$scratch/sent-$sender"/sample.p* "$at/"
  # Whole lines lost in part 2 are beyond repair and must be asked for.
  sed -i '10,14d' "$at/sample.p02"
  local code
  code=$(run_side "$receiver" "$at" sample)
  [ "$code" = 11 ] || fail "$sender to $receiver: decoding a damaged set gave $code, not 11"
  [ -f "$at/sample.err" ] || fail "$sender to $receiver: no error report"
  cp "$at/sample.err" "$scratch/sent-$sender/"
  code=$(run_side "$sender" "$scratch/sent-$sender" sample.err)
  [ "$code" = 0 ] || fail "$sender to $receiver: the correction file gave $code"
  cp "$scratch/sent-$sender/sample.cor" "$at/"
  rm -f "$at"/sample.p*
  code=$(run_side "$receiver" "$at" sample)
  [ "$code" = 0 ] || fail "$sender to $receiver: applying the correction gave $code"
  cmp -s "$at/sample.bin" "$scratch/original/sample.bin" || fail "$sender to $receiver: corrected file differs"
  [ "$(stat -c %Y "$at/sample.bin")" = "$sent_time" ] || fail "$sender to $receiver: timestamp not restored"
  rm -f "$scratch/sent-$sender/sample.err" "$scratch/sent-$sender/sample.cor"

  # And a set that arrives whole decodes at once.
  mkdir "$at-whole"
  cp "$scratch/sent-$sender"/sample.p* "$at-whole/"
  code=$(run_side "$receiver" "$at-whole" sample.p01)
  [ "$code" = 0 ] || fail "$sender to $receiver: decoding gave $code"
  cmp -s "$at-whole/sample.bin" "$scratch/original/sample.bin" || fail "$sender to $receiver: decoded file differs"
  [ "$(stat -c %Y "$at-whole/sample.bin")" = "$sent_time" ] || fail "$sender to $receiver: timestamp not restored"
}
transfer other native
transfer native other

# Under a time zone with summer time (given by its rules, so that no zone
# database is needed) a file keeps the local time of its own date: one
# dated in summer and one in winter, so that one of them lies in the other
# half of the year from today. Both builds write the same footer for it and
# each restores the time the other one sent.
summer_zone='CET-1CEST,M3.5.0,M10.5.0/3'
for when in '2024-07-15 12:00 UTC' '2024-01-15 12:00 UTC'; do
  mkdir "$scratch/one-part"
  head -c 3000 /dev/urandom >"$scratch/one-part/dated.bin"
  touch -d "$when" "$scratch/one-part/dated.bin"
  one_part_both_ways "dated $when in $summer_zone" dated.bin dated.xav TZ="$summer_zone"
done
echo "the other build's sets and corrections pass both ways"
