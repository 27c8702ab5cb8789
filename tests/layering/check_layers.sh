#!/usr/bin/env bash
# Every include between the folders of src/ points down the layers:
#   base | platform, code, erasure | charset | files | report | recovery
#   | encoder, decoder, correction, extract | cli
# A folder may include itself and any folder of a lower level; the four jobs
# never include one another. Outside src/platform no file includes a system
# header: only the C++ standard library and the compiler's vector intrinsics
# (which need no operating system). Only src/cli ends the process: below it
# a job returns its result or raises write_failure, so that every lock and
# temporary file is removed on the way out; a call that ends the process
# anywhere else (exit, abort, quick_exit and the like) breaks a rule too, and
# so does a write of the run settings outside src/cli, or a use of the
# console in the coding layers. The processor's features are asked in
# base/cpu_features.cpp alone, and which system the build is for in
# src/platform and base/portability.h alone.
# Prints each line that breaks a rule and exits 1 when there is one.
set -u
src="${1:?usage: check_layers.sh SRC_DIR}"

level_of() {
  case "$1" in
    base) echo 0 ;;
    platform | code | erasure) echo 1 ;;
    charset) echo 2 ;;
    files) echo 3 ;;
    report) echo 4 ;;
    recovery) echo 5 ;;
    encoder | decoder | correction | extract) echo 6 ;;
    cli) echo 7 ;;
    *) echo "" ;;
  esac
}

status=0
for dir in "$src"/*/; do
  folder=$(basename "$dir")
  own=$(level_of "$folder")
  if [ -z "$own" ]; then
    echo "src/$folder: a folder outside the layers"
    status=1
    continue
  fi
  while IFS=: read -r file line text; do
    target=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$text")
    [ "$target" = "$folder" ] && continue
    theirs=$(level_of "$target")
    if [ -z "$theirs" ] || [ "$theirs" -gt "$own" ] || { [ "$theirs" -eq "$own" ] && [ "$own" -ne 0 ]; }; then
      echo "${file#"$src"/}:$line: src/$folder includes src/$target"
      status=1
    fi
  done < <(grep -H -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^/"]+/' "$dir"*.h "$dir"*.cpp 2>/dev/null)
done
# The C++ standard library's headers (with the C ones in their <c...> form)
# and the compiler's intrinsics.
standard_headers=" algorithm any array atomic bit bitset cassert cctype cerrno cfloat charconv chrono cinttypes
 climits clocale cmath compare complex concepts cstdarg cstddef cstdint cstdio cstdlib cstring ctime cwchar
 cwctype deque exception execution filesystem format forward_list fstream functional initializer_list iomanip
 ios iosfwd iostream istream iterator limits list locale map memory memory_resource new numbers numeric
 optional ostream queue random ranges ratio regex scoped_allocator set source_location span sstream stack
 stdexcept streambuf string string_view system_error tuple type_traits typeindex typeinfo unordered_map
 unordered_set utility valarray variant vector version
 immintrin.h emmintrin.h smmintrin.h tmmintrin.h wmmintrin.h nmmintrin.h arm_neon.h arm_acle.h "
for dir in "$src"/*/; do
  folder=$(basename "$dir")
  [ "$folder" = platform ] && continue
  while IFS=: read -r file line text; do
    header=$(sed -E 's/.*#[[:space:]]*include[[:space:]]*<([^>]+)>.*/\1/' <<<"$text")
    case "$standard_headers" in
      *" $header "*) ;;
      *)
        echo "${file#"$src"/}:$line: src/$folder includes the system header <$header> (only src/platform may)"
        status=1
        ;;
    esac
  done < <(grep -H -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' "$dir"*.h "$dir"*.cpp 2>/dev/null)
done
# Lines of code (comments left out) outside src/$1 that match $2 break a
# rule, said as $3; those that match $4, when given, do not.
only_in_folder() {
  local allowed="$1" pattern="$2" what="$3" exempt="${4:-}"
  for dir in "$src"/*/; do
    folder=$(basename "$dir")
    [ "$folder" = "$allowed" ] && continue
    while IFS=: read -r file line text; do
      code=$(sed -E 's#//.*##' <<<"$text")
      [ -n "$exempt" ] && grep -q -E "$exempt" <<<"$code" && continue
      if grep -q -E "$pattern" <<<"$code"; then
        echo "${file#"$src"/}:$line: src/$folder $what (only src/$allowed may)"
        status=1
      fi
    done < <(grep -H -n -E "$pattern" "$dir"*.h "$dir"*.cpp 2>/dev/null)
  done
}
# Calls that end the process; atexit and the like only register a handler
# and are no way out.
process_exits='(^|[^[:alnum:]_])(std::)?(exit|_exit|_Exit|quick_exit|abort|exit_program|ExitProcess|TerminateProcess)[[:space:]]*\('
only_in_folder cli "$process_exits" "ends the process"
# The run settings are written while the run starts up: a job reads them,
# and what it learns on the way is its own state.
only_in_folder cli '(^|[^[:alnum:]_])start_up_settings[[:space:]]*\(' "writes the run settings" \
  'run_settings&[[:space:]]*start_up_settings'
# The processor is asked what it offers in one place, base/cpu_features.cpp,
# and only when a kernel is first chosen; every other file takes its answer.
while IFS=: read -r file line text; do
  [ "${file#"$src"/}" = base/cpu_features.cpp ] && continue
  code=$(sed -E 's#//.*##' <<<"$text")
  if grep -q -E '__builtin_cpu_(init|supports|is)|__cpuid|getauxval|IsProcessorFeaturePresent' <<<"$code"; then
    echo "${file#"$src"/}:$line: asks the processor itself (only base/cpu_features.cpp may)"
    status=1
  fi
done < <(grep -r -H -n -E '__builtin_cpu_|__cpuid|getauxval|IsProcessorFeaturePresent' --include='*.h' --include='*.cpp' "$src")
# What differs between the systems is kept in src/platform and, for the
# little that base/ needs, in base/portability.h.
while IFS=: read -r file line text; do
  case "${file#"$src"/}" in platform/* | base/portability.h) continue ;; esac
  echo "${file#"$src"/}:$line: asks which system it is built for (only src/platform and base/portability.h may)"
  status=1
done < <(grep -r -H -n -E '^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif).*_WIN32' --include='*.h' --include='*.cpp' "$src")
# The coding layers work on lines and bytes and say nothing: what the user
# sees of their work (a status row, a flush of the console) is the caller's.
console_use='#[[:space:]]*include[[:space:]]+"base/console\.h"|(^|[^[:alnum:]_])(say|flush_console|hold_row)[[:space:]]*\(|(^|[^[:alnum:]_])std(out|err)([^[:alnum:]_]|$)'
for folder in code erasure charset; do
  [ -d "$src/$folder" ] || continue
  while IFS=: read -r file line text; do
    code=$(sed -E 's#//.*##' <<<"$text")
    if grep -q -E "$console_use" <<<"$code"; then
      echo "${file#"$src"/}:$line: src/$folder uses the console (the coding layers never do)"
      status=1
    fi
  done < <(grep -H -n -E "$console_use" "$src/$folder/"*.h "$src/$folder/"*.cpp 2>/dev/null)
done
exit $status
