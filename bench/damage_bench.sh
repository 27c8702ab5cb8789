#!/usr/bin/env bash
# Whole-process timings of decoding damaged sets of the largest file xavro
# can encode (8,094,720 bytes: 255 parts of 512 lines), against the same set
# undamaged:
#   - every data line with its character in column 0 changed, so that each
#     line costs a repair search that ends at the last position it tries;
#   - 100,000 garbage lines of 69 to 71 code characters spread among the
#     data lines, each a full search that finds nothing.
# The file and the damage come from fixed seeds, so every run sees the same
# bytes. About one garbage line in 16,384 passes the 14-bit data check by
# chance and is taken as a data line, so the garbage set does not decode to
# the file (result 11): that row measures time, and -r shows that another
# build of the repair takes exactly the same lines. With -r, a second xavro (say, one built with another line repair)
# decodes the same damaged sets once, and its files, console output and exit
# status are compared with those of the first.
#
# usage: bench/damage_bench.sh [-n RUNS] [-r OTHER_XAVRO] [BUILD_DIR]
#        (RUNS default 5; BUILD_DIR default bench/build, built when needed)
set -uo pipefail

runs=5
other=""
while getopts "n:r:h" option; do
    case $option in
        n) runs=$OPTARG ;;
        r) other=$OPTARG ;;
        *) echo "usage: $0 [-n RUNS] [-r OTHER_XAVRO] [BUILD_DIR]" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
    echo "RUNS must be a positive number" >&2
    exit 2
fi

die() { echo "damage_bench: $*" >&2; exit 1; }

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/bench/build}
mkdir -p "$build"
build=$(cd "$build" && pwd)
if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DXAVRO_BUILD_TESTS=OFF >/dev/null ||
        die "configuring failed"
fi
cmake --build "$build" -j "$(nproc)" --target xavro >/dev/null || die "building failed"
xavro=$build/xavro
[[ -x $xavro ]] || die "no xavro in $build"
if [[ -n $other ]]; then
    other=$(cd "$(dirname "$other")" && pwd)/$(basename "$other")
    [[ -x $other ]] || die "no program $other"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/xavro-damage.XXXXXX") || die "no scratch directory"
trap 'rm -rf "$work"' EXIT

# ---- measuring -------------------------------------------------------------
# measure KEY DIR COMMAND...: removes what an earlier decoding left in DIR,
# then runs COMMAND there RUNS times; median wall time in wall[KEY], last
# exit status in status[KEY].
declare -A wall status
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6g\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
clean_outputs() { rm -f "$1"/big.bin "$1"/big.xmf "$1"/big.err; }
measure() {
    local key=$1 dir=$2
    shift 2
    local times=() i start end code
    for ((i = 0; i < runs; i++)); do
        clean_outputs "$dir"
        start=$(date +%s%N)
        (cd "$dir" && exec "$@" </dev/null >"$work/$key.out")
        code=$?
        end=$(date +%s%N)
        times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')")
    done
    wall[$key]=$(printf '%s\n' "${times[@]}" | median)
    status[$key]=$code
}

# ---- data ------------------------------------------------------------------
size=8094720
mkdir -p "$work"/{enc,clean,column0,garbage}
perl -e 'srand(1); my $out = ""; $out .= pack("N", int(rand(4294967296))) for 1 .. $ARGV[0] / 4;
         print $out' "$size" >"$work/enc/big.bin"
touch -d "2024-05-06 07:08:10" "$work/enc/big.bin"
(cd "$work/enc" && "$xavro" -s 512 big.bin -y </dev/null >/dev/null)
shopt -s nullglob
parts=("$work"/enc/big.p??)
((${#parts[@]} == 255)) || die "encoding wrote ${#parts[@]} parts, not 255"
cp "${parts[@]}" "$work/clean/"
cp "${parts[@]}" "$work/column0/"
cp "${parts[@]}" "$work/garbage/"

# A data line is a line of 69 characters before its line end that is no
# header-type line (those carry the markers in columns 62 to 64).
LC_ALL=C perl -i -pe '
    if (length($_) >= 69 && substr($_, 62, 3) ne "\xB0\xB1\xB2") {
        substr($_, 0, 1) = substr($_, 0, 1) eq "!" ? "#" : "!";
    }' "$work"/column0/big.p??

# 100,000 garbage lines among the 130,560 data lines, evenly spread.
LC_ALL=C perl -i -pe '
    BEGIN {
        srand(2);
        @code = map { chr } 0x21 .. 0x29, 0x2B .. 0x7E, 0x80 .. 0x90, 0x92, 0x94 .. 0xFC;
    }
    if (length($_) >= 69 && substr($_, 62, 3) ne "\xB0\xB1\xB2") {
        if (int(($n + 1) * 100000 / 130560) > int($n * 100000 / 130560)) {
            my $length = 69 + int(rand(3));
            $_ .= join("", map { $code[int(rand(@code))] } 1 .. $length) . "\r\n";
        }
        ++$n;
    }' "$work"/garbage/big.p??

# ---- runs ------------------------------------------------------------------
echo "damage_bench: $runs runs each, $xavro" >&2
measure clean "$work/clean" "$xavro" big -y
clean_ok=no
cmp -s "$work/clean/big.bin" "$work/enc/big.bin" && clean_ok=yes
measure column0 "$work/column0" "$xavro" big -y
column0_ok=no
cmp -s "$work/column0/big.bin" "$work/enc/big.bin" && column0_ok=yes
measure garbage "$work/garbage" "$xavro" big -y
garbage_ok=no
cmp -s "$work/garbage/big.bin" "$work/enc/big.bin" && garbage_ok=yes

# The other program decodes the damaged sets once, into copies, and leaves
# what it wrote beside what the first one wrote.
declare -A same other_wall
if [[ -n $other ]]; then
    for set in column0 garbage; do
        mkdir -p "$work/$set.other"
        cp "$work/$set"/big.p?? "$work/$set.other/"
        start=$(date +%s%N)
        (cd "$work/$set.other" && exec "$other" big -y </dev/null >"$work/$set.other.out")
        code=$?
        end=$(date +%s%N)
        other_wall[$set]=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
        same[$set]=yes
        [[ $code == "${status[$set]}" ]] || same[$set]="no (exit $code, not ${status[$set]})"
        cmp -s "$work/$set.other.out" "$work/$set.out" || same[$set]="no (console output)"
        for file in big.bin big.xmf big.err; do
            if [[ -e $work/$set/$file || -e $work/$set.other/$file ]]; then
                cmp -s "$work/$set/$file" "$work/$set.other/$file" || same[$set]="no ($file)"
            fi
        done
    done
fi

# ---- table -------------------------------------------------------------------
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else print "n/a" }'; }
difference() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.3f", a - b }'; }
flag() { [[ ${status[$1]} == 0 ]] || echo " (exit ${status[$1]})"; }

echo
echo "xavro on $(nproc) cores, $runs runs each (median wall seconds)"
echo "file: $size bytes, 255 parts of 512 lines (130,560 data lines)"
echo
printf '%-52s %10s  %s\n' "decoding" "wall s" "decoded file identical"
printf '%-52s %10s  %s\n' "undamaged set$(flag clean)" "${wall[clean]}" "$clean_ok"
printf '%-52s %10s  %s\n' "every data line changed in column 0$(flag column0)" "${wall[column0]}" "$column0_ok"
printf '%-52s %10s  %s\n' "100,000 garbage lines among the data lines$(flag garbage)" "${wall[garbage]}" \
    "$garbage_ok"
echo
echo "column 0 damaged / undamaged:         $(ratio "${wall[column0]}" "${wall[clean]}") x"
echo "garbage lines - undamaged:            $(difference "${wall[garbage]}" "${wall[clean]}") s"
if [[ -n $other ]]; then
    echo
    echo "other program: $other (one run each)"
    for set in column0 garbage; do
        printf '  %-8s %10s s   %s x the first   same files, output and exit: %s\n' "$set" \
            "${other_wall[$set]}" "$(ratio "${other_wall[$set]}" "${wall[$set]}")" "${same[$set]}"
    done
fi
