#!/usr/bin/env bash
# Bytes of a correction for several receivers (`xavro joined.err -fec N`)
# against the correction of the union of their lines (`xavro joined.err`),
# and whether every receiver completes its file from it.
#
# A 300,000-byte file of random bytes (fixed seed) goes to RECEIVERS
# receivers; each loses frames independently: a frame holds 3 consecutive
# lines of a part and is lost with probability LOSS percent, the seed of
# receiver r being r. Their reports are joined; the sender answers once with
# the union and once with -fec N; each receiver applies the -fec answer.
#
# usage: bench/broadcast_correction.sh [-r RECEIVERS] [-l LOSS] [-n N] XAVRO
#        (RECEIVERS default 5, LOSS default 2, N default 10)
set -euo pipefail

receivers=5 loss=2 percent=10
while getopts "r:l:n:h" option; do
    case $option in
        r) receivers=$OPTARG ;;
        l) loss=$OPTARG ;;
        n) percent=$OPTARG ;;
        *) echo "usage: $0 [-r RECEIVERS] [-l LOSS] [-n N] XAVRO" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
xavro=$(realpath "${1:?usage: $0 [-r RECEIVERS] [-l LOSS] [-n N] XAVRO}")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/xavro_broadcast.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
run() { (cd "$1" && shift && "$xavro" -y "$@" </dev/null >console.log 2>&1) || echo $?; }

mkdir -p "$scratch/sender" "$scratch/union"
python3 -c 'import random,sys; random.seed(1); sys.stdout.buffer.write(random.randbytes(300000))' \
    >"$scratch/sender/file.bin"
run "$scratch/sender" file.bin >/dev/null
for ((r = 0; r < receivers; ++r)); do
    dir="$scratch/r$r"
    mkdir -p "$dir"
    python3 - "$scratch/sender" "$dir" "$r" "$loss" <<'PY'
import glob, os, random, sys
sender, receiver, seed, loss = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
rng = random.Random(seed)
for path in sorted(glob.glob(os.path.join(sender, "file.p*"))):
    lines = open(path, "rb").read().split(b"\r\n")
    kept = []
    # Frames of three lines; a part's header and footer lines travel too.
    for at in range(0, len(lines), 3):
        frame = lines[at:at + 3]
        if rng.random() >= loss / 100 or at == 0 or at + 3 >= len(lines):
            kept += frame
    open(os.path.join(receiver, os.path.basename(path)), "wb").write(b"\r\n".join(kept))
PY
    [ "$(run "$dir" file)" = 11 ] || { echo "receiver $r lost nothing or failed"; exit 1; }
    name=$([ "$r" = 0 ] && echo file.err || printf 'file.e%02x' "$r")
    cp "$dir/file.err" "$scratch/sender/$name"
    missing=$(python3 -c '
import re, sys
n = 0
for line in open(sys.argv[1], "rb").read().decode("latin-1").splitlines():
    if line.startswith("["): break
    if re.fullmatch(r"[0-9A-F]{3}( [0-9A-F]{3})*", line): n += sum(w != "FFF" for w in line.split())
print(n)' "$dir/file.err")
    echo "receiver $r: $missing lines missing"
done
[ -z "$(run "$scratch/sender" file.err -j)" ] || { echo "join failed"; exit 1; }
cp "$scratch/sender/file.err" "$scratch/sender/file.bin" "$scratch/union/"
[ -z "$(run "$scratch/union" file.err)" ] || { echo "union correction failed"; exit 1; }
[ -z "$(run "$scratch/sender" file.err -fec "$percent")" ] || { echo "-fec correction failed"; exit 1; }
bytes() { cat "$1"/file.cor "$1"/file.c[0-9a-f][0-9a-f] 2>/dev/null | wc -c; }
union=$(bytes "$scratch/union")
broadcast=$(bytes "$scratch/sender")
echo "union of the lines: $union bytes; -fec $percent for all: $broadcast bytes;" \
    "ratio $(python3 -c "print(f'{$broadcast / $union:.3f}')")"
for ((r = 0; r < receivers; ++r)); do
    dir="$scratch/r$r"
    cp "$scratch/sender"/file.cor "$dir/"
    cp "$scratch/sender"/file.c[0-9a-f][0-9a-f] "$dir/" 2>/dev/null || true
    result=$(run "$dir" file)
    cmp -s "$dir/file.bin" "$scratch/sender/file.bin" && [ -z "$result" ] ||
        { echo "receiver $r did not complete (result ${result:-0})"; exit 1; }
done
echo "every receiver completed its file"
