#!/usr/bin/env bash
# The .deb that `cpack -G DEB` builds installs a working program, its
# manual page, its bash completion, copyright and changelog, declares what
# it depends on, and passes lintian (when installed) without an error or a
# warning. A build without a maintainer refuses to make one. A build for
# another processor gives its toolchain file and the emulator that runs its
# program here: the package is then of that processor's architecture.
# Usage: deb_test.sh <source dir> <build dir> <cmake> <C++ compiler> [<toolchain file> <runner>...]
# Exits 77 (skipped) on a machine without cpack or dpkg.
set -u

source_dir=${1:?usage: deb_test.sh <source dir> <build dir> <cmake> <C++ compiler>}
build_dir=${2:?usage: deb_test.sh <source dir> <build dir> <cmake> <C++ compiler>}
cmake=${3:?usage: deb_test.sh <source dir> <build dir> <cmake> <C++ compiler>}
compiler=${4:?usage: deb_test.sh <source dir> <build dir> <cmake> <C++ compiler>}
shift 4
toolchain=()
if [[ $# -gt 0 ]]; then
    toolchain=(-DCMAKE_TOOLCHAIN_FILE="$1")
    shift
fi
runner=("$@")
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

command -v dpkg >/dev/null || skip "dpkg is not installed"
command -v dpkg-deb >/dev/null || skip "dpkg-deb is not installed"
cpack=$(dirname "$cmake")/cpack
[[ -x $cpack ]] || cpack=$(command -v cpack) || skip "cpack is not installed"
[[ -f $build_dir/CPackConfig.cmake ]] || fail "no CPackConfig.cmake in $build_dir"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/xavro_deb.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT

# A build configured without a maintainer says how to give one instead of
# making a package that names nobody (or someone invented).
if grep -q '^set(CPACK_DEBIAN_PACKAGE_MAINTAINER "")' "$build_dir/CPackConfig.cmake"; then
    if "$cpack" --config "$build_dir/CPackConfig.cmake" -G DEB -B "$scratch/refused" \
        >"$scratch/refused.log" 2>&1; then
        fail "cpack made a package without a maintainer"
    fi
    grep -q 'XAVRO_PACKAGE_MAINTAINER' "$scratch/refused.log" ||
        { cat "$scratch/refused.log"; fail "the refusal does not say how to name the maintainer"; }
fi

# The packager's build: a maintainer given, the program alone. It is built
# in the scratch directory, so that the build directory stays as it was and
# parallel runs do not meet.
maintainer="XAVRO test packager <packager@example.org>"
package_build=$scratch/build
"$cmake" -S "$source_dir" -B "$package_build" "${toolchain[@]}" -DCMAKE_CXX_COMPILER="$compiler" \
    -DCMAKE_BUILD_TYPE=Release \
    -DXAVRO_BUILD_TESTS=OFF -DXAVRO_PACKAGE_MAINTAINER="$maintainer" >"$scratch/configure.log" 2>&1 ||
    { cat "$scratch/configure.log"; fail "configuring the package build failed"; }
"$cmake" --build "$package_build" -j4 >"$scratch/build.log" 2>&1 ||
    { cat "$scratch/build.log"; fail "the package build failed"; }
(cd "$package_build" && "$cpack" -G DEB -B "$scratch/package") >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack -G DEB failed"; }
debs=("$scratch"/package/xavro_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { cat "$scratch/cpack.log"; fail "no single xavro_*.deb built"; }
deb=${debs[0]}

# The control fields a user and apt see.
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == xavro ]] || fail "package name is '$(field Package)'"
[[ $(field Maintainer) == "$maintainer" ]] || fail "maintainer is '$(field Maintainer)'"
# The C++ runtime is linked in; the C library with the version the program
# needs, as dpkg-shlibdeps reads it from the program (or, for another
# processor, cpack from the program's symbol versions).
if command -v dpkg-shlibdeps >/dev/null || [[ ${#toolchain[@]} -gt 0 ]]; then
    [[ $(field Depends) =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] || fail "depends on '$(field Depends)'"
else
    [[ $(field Depends) == libc6 ]] || fail "depends on '$(field Depends)'"
fi
[[ -n $(field Description) ]] || fail "no description"

root=$scratch/root
dpkg -x "$deb" "$root" || fail "dpkg -x failed"
xavro=$root/usr/bin/xavro
man_page=$root/usr/share/man/man1/xavro.1.gz
completion=$root/usr/share/bash-completion/completions/xavro
doc=$root/usr/share/doc/xavro
for file in "$xavro" "$man_page" "$completion" "$doc/copyright" "$doc/changelog.gz"; do
    [[ -f $file ]] || fail "the package lacks ${file#"$root"}"
done
[[ -x $xavro ]] || fail "the installed program is not executable"

# The package's architecture is the one its program was built for.
if command -v readelf >/dev/null; then
    machine=$(readelf -h "$xavro" | sed -n 's/^ *Machine: *//p')
    case $machine in
        *X86-64*) program_architecture=amd64 ;;
        AArch64) program_architecture=arm64 ;;
        *S/390*) program_architecture=s390x ;;
        *) program_architecture="unknown ($machine)" ;;
    esac
    [[ $(field Architecture) == "$program_architecture" ]] ||
        fail "architecture is '$(field Architecture)' for a program built for $program_architecture"
fi

# Every library the program loads must come with the declared package:
# libc6 (libc, libm, the loader: ld64.so on s390x).
if command -v readelf >/dev/null; then
    while read -r library; do
        case $library in
            libc.so.* | libm.so.* | ld-linux*.so.* | ld64.so.*) ;;
            *) fail "the program needs $library, which the package does not declare" ;;
        esac
    done < <(readelf -d "$xavro" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
fi

# The installed program runs: the help text, then a round trip of a small
# file through an encoded file, in a directory of its own.
work=$scratch/work
mkdir "$work" && cd "$work" || exit 1
help=$("${runner[@]}" "$xavro" 2>&1) || fail "xavro without arguments exits with $?"
[[ $help == *"Commands"* ]] || fail "xavro without arguments printed no help: $help"

printf 'A small file that travels as one encoded part.\n%.0s' {1..40} >note.txt
cp note.txt original.txt
"${runner[@]}" "$xavro" note.txt >encode.log 2>&1 || { cat encode.log; fail "encoding exits with $?"; }
[[ -s note.xav ]] || fail "encoding wrote no note.xav"
rm note.txt
"${runner[@]}" "$xavro" note >decode.log 2>&1 || { cat decode.log; fail "decoding exits with $?"; }
cmp -s note.txt original.txt || fail "the decoded file differs from the original"

# The installed manual page renders without a warning, and the installed
# completion loads and completes.
if command -v groff >/dev/null; then
    warnings=$(zcat "$man_page" | groff -ww -man -z 2>&1)
    [[ -z $warnings ]] || fail "groff warns about the manual page: $warnings"
else
    echo "note: groff is not installed; the manual page was not rendered"
fi
offers=$(bash -c 'source "$1" && COMP_WORDS=(xavro -sy) COMP_CWORD=1 && _xavro && echo "${COMPREPLY[*]}"' \
    _ "$completion") || fail "the installed completion does not load"
[[ $offers == "-sysop" ]] || fail "the installed completion offers '$offers' for -sy"

# lintian, pedantic: no error and no warning (info and pedantic notes are
# shown, not counted).
if command -v lintian >/dev/null; then
    lintian --pedantic --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1
    status=$?
    grep -v 'running with root privileges' "$scratch/lintian.log"
    case $status in
        0) ;;
        1) fail "lintian reports errors or warnings" ;;
        *) fail "lintian could not check the package (exit status $status)" ;;
    esac
else
    echo "note: lintian is not installed; the package was not checked by it"
fi

echo "deb: $(basename "$deb") installs, runs and passes lintian"
