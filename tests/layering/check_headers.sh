#!/usr/bin/env bash
# Every header of src/ compiles on its own, included first and alone in a
# file: it includes what it uses, so that its users need not know what
# else to include before it. The headers of the Windows sources of the
# platform layer (windows_*.h) need the Windows headers and are left out
# elsewhere. Prints the compiler's complaint for each header that fails and
# exits 1 when there is one.
#
# usage: check_headers.sh CXX SRC_DIR
set -u
cxx="${1:?usage: check_headers.sh CXX SRC_DIR}"
src="${2:?usage: check_headers.sh CXX SRC_DIR}"

check_one() {
  local cxx=$1 src=$2 header=$3
  local said
  if ! said=$(printf '#include "%s"\n' "$header" |
      "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I "$src" -x c++ - 2>&1); then
    printf '%s does not compile alone:\n%s\n' "src/$header" "$said"
    return 1
  fi
}
export -f check_one

cd "$src" || exit 1
find . -name '*.h' ! -name 'windows_*.h' | sed 's#^\./##' | sort |
  xargs -P 4 -I '{}' bash -c 'check_one "$0" "$1" "$2"' "$cxx" "$src" '{}' || exit 1
