#!/usr/bin/env bash
# The .deb that `cpack -G DEB` builds installs a working program, its manual
# page and its bash completion, and declares what it depends on.
# Usage: deb_test.sh <build dir>
# Exits 77 (skipped) on a machine without cpack or dpkg.
set -u

build_dir=${1:?usage: deb_test.sh <build dir>}
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

command -v dpkg >/dev/null || skip "dpkg is not installed"
command -v dpkg-deb >/dev/null || skip "dpkg-deb is not installed"
cpack=$(command -v cpack) || skip "cpack is not installed"
[[ -f $build_dir/CPackConfig.cmake ]] || fail "no CPackConfig.cmake in $build_dir"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/xavro_deb.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT

# The package is built into the scratch directory, so that the build
# directory stays as it was and parallel runs do not meet.
"$cpack" --config "$build_dir/CPackConfig.cmake" -G DEB -B "$scratch/package" \
    >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; fail "cpack -G DEB failed"; }
debs=("$scratch"/package/xavro_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { cat "$scratch/cpack.log"; fail "no single xavro_*.deb built"; }
deb=${debs[0]}

# The control fields a user and apt see.
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == xavro ]] || fail "package name is '$(field Package)'"
[[ $(field Maintainer) == "XAVRO developers <dev@xavro.local>" ]] || fail "maintainer is '$(field Maintainer)'"
[[ $(field Depends) == "libc6, libstdc++6" ]] || fail "depends on '$(field Depends)'"
[[ -n $(field Description) ]] || fail "no description"

root=$scratch/root
dpkg -x "$deb" "$root" || fail "dpkg -x failed"
xavro=$root/usr/bin/xavro
man_page=$root/usr/share/man/man1/xavro.1
completion=$root/usr/share/bash-completion/completions/xavro
for file in "$xavro" "$man_page" "$completion"; do
    [[ -f $file ]] || fail "the package lacks ${file#"$root"}"
done
[[ -x $xavro ]] || fail "the installed program is not executable"

# Every library the program loads must come with the declared packages:
# libc6 (libc, libm, the loader) and libstdc++6 (itself and libgcc_s).
if command -v readelf >/dev/null; then
    while read -r library; do
        case $library in
            libc.so.* | libm.so.* | ld-linux*.so.* | libstdc++.so.* | libgcc_s.so.*) ;;
            libasan.so.* | libubsan.so.*) echo "note: a sanitizer build; its runtime is not declared" ;;
            *) fail "the program needs $library, which the package does not declare" ;;
        esac
    done < <(readelf -d "$xavro" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
fi

# The installed program runs: the help text, then a round trip of a small
# file through an encoded file, in a directory of its own.
work=$scratch/work
mkdir "$work" && cd "$work" || exit 1
help=$("$xavro" 2>&1) || fail "xavro without arguments exits with $?"
[[ $help == *"Commands"* ]] || fail "xavro without arguments printed no help: $help"

printf 'A small file that travels as one encoded part.\n%.0s' {1..40} >note.txt
cp note.txt original.txt
"$xavro" note.txt >encode.log 2>&1 || { cat encode.log; fail "encoding exits with $?"; }
[[ -s note.xav ]] || fail "encoding wrote no note.xav"
rm note.txt
"$xavro" note >decode.log 2>&1 || { cat decode.log; fail "decoding exits with $?"; }
cmp -s note.txt original.txt || fail "the decoded file differs from the original"

# The installed manual page renders without a warning, and the installed
# completion loads and completes.
if command -v groff >/dev/null; then
    warnings=$(groff -ww -man -z "$man_page" 2>&1)
    [[ -z $warnings ]] || fail "groff warns about the manual page: $warnings"
else
    echo "note: groff is not installed; the manual page was not rendered"
fi
offers=$(bash -c 'source "$1" && COMP_WORDS=(xavro -sy) COMP_CWORD=1 && _xavro && echo "${COMPREPLY[*]}"' \
    _ "$completion") || fail "the installed completion does not load"
[[ $offers == "-sysop" ]] || fail "the installed completion offers '$offers' for -sy"

echo "deb: $(basename "$deb") installs and runs"
