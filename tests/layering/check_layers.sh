#!/usr/bin/env bash
# Every include between the folders of src/ points down the layers:
#   base | platform, code | files | report | encoder, decoder, correction, extract | cli
# A folder may include itself and any folder of a lower level; the four jobs
# never include one another. Prints each include that breaks the order and
# exits 1 when there is one.
set -u
src="${1:?usage: check_layers.sh SRC_DIR}"

level_of() {
  case "$1" in
    base) echo 0 ;;
    platform | code) echo 1 ;;
    files) echo 2 ;;
    report) echo 3 ;;
    encoder | decoder | correction | extract) echo 4 ;;
    cli) echo 5 ;;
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
exit $status
