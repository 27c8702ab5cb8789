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

# A name beyond ASCII is UTF-8 to every build: the same file gives the same
# part under the same short name on both, and either receiver creates the
# file under the characters it was sent with. The runs see a UTF-8 locale,
# as a user's shell would give them, so that Wine passes the name on whole.
name='Grüße.txt'
mkdir "$scratch/named"
printf 'a name beyond ASCII\r\n' >"$scratch/named/$name"
touch -d '2001-03-03 08:15:42' "$scratch/named/$name"
for side in native other; do
  mkdir "$scratch/named-$side"
  cp -p "$scratch/named/$name" "$scratch/named-$side/"
  [ "$(LC_ALL=C.UTF-8 run_side "$side" "$scratch/named-$side" "$name")" = 0 ] || fail "$side build cannot encode $name"
  [ -f "$scratch/named-$side/gr____e.xav" ] || fail "$side build names the part of $name otherwise:" \
    "$(ls "$scratch/named-$side")"
done
cmp -s "$scratch/named-native/gr____e.xav" "$scratch/named-other/gr____e.xav" ||
  fail "the part of $name differs between the builds"
for sender in native other; do
  receiver=other
  [ "$sender" = other ] && receiver=native
  at="$scratch/named-$sender-to-$receiver"
  mkdir "$at"
  cp "$scratch/named-$sender/gr____e.xav" "$at/"
  [ "$(LC_ALL=C.UTF-8 run_side "$receiver" "$at" gr____e.xav)" = 0 ] || fail "$sender to $receiver: cannot decode $name"
  cmp -s "$at/$name" "$scratch/named/$name" || fail "$sender to $receiver: $name not received under its name:" \
    "$(ls "$at")"
done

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
zoned() { (export TZ="$summer_zone" && run_side "$@"); }
for when in '2024-07-15 12:00 UTC' '2024-01-15 12:00 UTC'; do
  label="dated $when in $summer_zone"
  mkdir "$scratch/zoned"
  head -c 3000 /dev/urandom >"$scratch/zoned/dated.bin"
  touch -d "$when" "$scratch/zoned/dated.bin"
  zoned_time=$(stat -c %Y "$scratch/zoned/dated.bin")
  for side in native other; do
    mkdir "$scratch/zoned/$side"
    cp -p "$scratch/zoned/dated.bin" "$scratch/zoned/$side/"
    [ "$(zoned "$side" "$scratch/zoned/$side" dated.bin)" = 0 ] || fail "$label: $side build cannot encode"
  done
  footer() { grep -ao 'stop_XQ[^]]*]' "$scratch/zoned/$1/dated.xav"; }
  cmp -s "$scratch/zoned/native/dated.xav" "$scratch/zoned/other/dated.xav" ||
    fail "$label: the builds write different sets (footer '$(footer native)' here, '$(footer other)' there)"
  for pair in 'native other' 'other native'; do
    read -r sender receiver <<<"$pair"
    at="$scratch/zoned/$sender-to-$receiver"
    mkdir "$at"
    cp "$scratch/zoned/$sender/dated.xav" "$at/"
    [ "$(zoned "$receiver" "$at" dated.xav)" = 0 ] || fail "$label: $sender to $receiver: decoding failed"
    cmp -s "$at/dated.bin" "$scratch/zoned/dated.bin" || fail "$label: $sender to $receiver: decoded file differs"
    got=$(stat -c %Y "$at/dated.bin")
    [ "$got" = "$zoned_time" ] ||
      fail "$label: $sender to $receiver: timestamp $((got - zoned_time)) s off"
  done
  rm -rf "$scratch/zoned"
done
echo "the other build's sets and corrections pass both ways"
