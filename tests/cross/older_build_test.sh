#!/usr/bin/env bash
# Transfers between this build and a build from before the parts carried the
# check of the whole file: the older build's sets decode here, this build's
# sets decode there (its readers stop at the footer's timestamp and pass the
# check over), and a metafile the older build left is finished here by a
# correction from this build; and this build's report, which carries a
# coded copy, is answered by the older build.
#   older_build_test.sh NATIVE_XAVRO OLDER_XAVRO
# Exit code 77 (skipped) when the older build is missing, unless
# XAVRO_OLDER_REQUIRED is set, as CI sets it where it has built one.
set -u
native="${1:?usage: older_build_test.sh NATIVE_XAVRO OLDER_XAVRO}"
older="${2:?usage: older_build_test.sh NATIVE_XAVRO OLDER_XAVRO}"

fail() { echo "FAIL: $*"; exit 1; }
if [ ! -x "$older" ]; then
  [ -n "${XAVRO_OLDER_REQUIRED:-}" ] && fail "no older build at $older (required here)"
  echo "SKIPPED: no older build at $older"
  exit 77
fi
native=$(realpath "$native") && older=$(realpath "$older") || exit 1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/xavro_older.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT

run() { local bin="$1" dir="$2"; shift 2; (cd "$dir" && "$bin" -y "$@" </dev/null >"$dir/console.log" 2>&1); echo $?; }
build_of() { if [ "$1" = native ]; then echo "$native"; else echo "$older"; fi; }

# Sets from either side, of one part or many, joined too, decode on the other.
for from in native older; do
  to=$([ "$from" = native ] && echo older || echo native)
  for size in 1 5000 100000; do
    for form in parts joined; do
      dir="$scratch/$from-$size-$form"
      mkdir -p "$dir/sent" "$dir/received"
      head -c "$size" /dev/urandom >"$dir/sent/f.bin"
      options=()
      [ "$form" = joined ] && options=(-j)
      [ "$(run "$(build_of "$from")" "$dir/sent" f.bin "${options[@]}")" = 0 ] || fail "$from cannot encode $size bytes"
      if [ "$form" = joined ]; then
        [ "$(run "$(build_of "$to")" "$dir/sent" f.upl -x)" = 0 ] || fail "$to cannot split $from's f.upl"
      fi
      cp "$dir/sent"/f.xav "$dir/sent"/f.p[0-9a-f][0-9a-f] "$dir/received/" 2>/dev/null
      [ "$(run "$(build_of "$to")" "$dir/received" f)" = 0 ] || fail "$to cannot decode $from's $size bytes ($form): $(cat "$dir/received/console.log")"
      cmp -s "$dir/sent/f.bin" "$dir/received/f.bin" || fail "$to decoded $from's $size bytes ($form) wrong"
    done
  done
done

# One correction round between the builds: a set sent by this build loses a
# line on the way, REPORTER's build writes the metafile and report, ANSWERER's
# answers the report (with ANSWER_OPTIONS), and APPLIER's build (this one
# unless named) applies the correction, which finishes the file.
correction_round() {  # <dir> <reporter> <reporter's name> <answerer> <answerer's name> [applier [options]]
  local dir=$1 reporter=$2 reporter_name=$3 answerer=$4 answerer_name=$5 applier=${6:-$native}
  local -a answer_options=("${@:7}")
  mkdir -p "$dir/sent" "$dir/received"
  head -c 30000 /dev/urandom >"$dir/sent/f.bin"
  [ "$(run "$native" "$dir/sent" f.bin)" = 0 ] || fail "cannot encode"
  for part in "$dir/sent"/f.p*; do cp "$part" "$dir/received/"; done
  sed -i '5d' "$dir/received/f.p02"
  [ "$(run "$reporter" "$dir/received" f)" = 11 ] || fail "$reporter_name does not report the lost line"
  cp "$dir/received/f.err" "$dir/sent/"
  [ "$(run "$answerer" "$dir/sent" f.err "${answer_options[@]}")" = 0 ] ||
    fail "$answerer_name cannot answer the report of $reporter_name"
  cp "$dir/sent/f.cor" "$dir/received/"
  [ "$(run "$applier" "$dir/received" f)" = 0 ] ||
    fail "the correction of $answerer_name does not finish the metafile: $(cat "$dir/received/console.log")"
  cmp -s "$dir/sent/f.bin" "$dir/received/f.bin" || fail "the finished file differs"
}
# The older build's metafile and report, finished by this build's correction.
correction_round "$scratch/upgrade" "$older" "the older build" "$native" "this build"
# This build's report, which carries a coded copy behind its check line,
# answered by the older build.
correction_round "$scratch/downgrade" "$native" "this build" "$older" "the older build"
# This build's correction with recovery lines behind its check line, applied
# by the older build, which stops at the check line.
correction_round "$scratch/recovery" "$older" "the older build" "$native" "this build" "$older" -fec 50
echo "PASSED"
