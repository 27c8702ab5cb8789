#!/usr/bin/env bash
# Prints the README's transfer walk-through as Markdown, with the console
# output of every step captured from the built program.
# usage: tools/walkthrough.sh [path/to/xavro]
set -euo pipefail
xavro=$(realpath "${1:-build/xavro}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sender" "$work/receiver"

step() {  # step DIR TITLE COMMAND...: runs the command in DIR and shows it
    local dir=$1 title=$2
    shift 2
    local shown=("$@")
    [[ ${shown[0]} == "$xavro" ]] && shown[0]=xavro
    printf '%s\n\n```\n$ %s\n' "$title" "${shown[*]}"
    (cd "$work/$dir" && "$@" 2>&1) | sed 's/\r$//; s/.*\r//'
    printf '```\n\n'
}

# A photo of 20000 bytes, last changed on a fixed date.
head -c 20000 /dev/urandom > "$work/sender/photo.jpg"
touch -d '2026-12-01 10:30:00' "$work/sender/photo.jpg"

step sender "The sender encodes the file into three parts of 138 lines:" "$xavro" photo.jpg
cp "$work"/sender/photo.p0? "$work/receiver/"
# On the way, part 2 loses twelve of its lines and one character of another.
python3 - "$work/receiver/photo.p02" <<'PY'
import sys
path = sys.argv[1]
lines = open(path, 'rb').read().split(b'\r\n')
lines[40] = lines[40][:30] + lines[40][31:]   # one character lost: repaired
del lines[60:72]                               # twelve lines lost: missing
open(path, 'wb').write(b'\r\n'.join(lines))
PY
step receiver "The receiver decodes what arrived. The damaged line is rebuilt; the lost ones stay missing, so XAVRO keeps the metafile \`photo.xmf\` and writes the error report \`photo.err\` (exit status 11):" "$xavro" photo || true
step receiver "The error report names the file and lists the missing lines of part 2 (line numbers in hexadecimal); it goes back to the sender:" cat photo.err
cp "$work/receiver/photo.err" "$work/sender/"
step sender "The sender turns the report into a correction file of just those lines:" "$xavro" photo.err
cp "$work/sender/photo.cor" "$work/receiver/"
step receiver "The receiver runs the same command again. XAVRO re-reads the parts, applies \`photo.cor\` and restores the file with its original date:" "$xavro" photo
step receiver "The result is the sender's file, byte for byte:" cmp ../sender/photo.jpg photo.jpg
printf '(no output: the files are identical)\n'
