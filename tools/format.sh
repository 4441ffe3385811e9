#!/usr/bin/env bash
# Checks, or with --fix applies, the formatting of every tracked C and C++
# source against the repository's .clang-format, with Debian's clang-format.
#
#   bash tools/format.sh          # lists what is off and fails; changes nothing
#   bash tools/format.sh --fix    # formats those files in place
#
# Generated files (their first line says GENERATED FILE) are left out: their
# generator decides their layout, and a check that failed after every
# regeneration would only be switched off. Another clang-format version
# formats some constructs differently, so the check and the fix must use the
# same one: CLANG_FORMAT selects it (default clang-format, then
# clang-format-14).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=(--dry-run --Werror)
case "${1:-}" in
  "") ;;
  --fix) mode=(-i) ;;
  *) echo "usage: $0 [--fix]" >&2; exit 2 ;;
esac

clang_format=${CLANG_FORMAT:-}
if [ -z "$clang_format" ]; then
  for cand in clang-format clang-format-14; do
    if command -v "$cand" >/dev/null 2>&1; then clang_format=$cand; break; fi
  done
fi
[ -n "$clang_format" ] || { echo "error: no clang-format found (Debian: clang-format)" >&2; exit 1; }

files=()
# vextil/fuzz/compat/expected stands in for a standard header, so it has no
# extension of its own.
while IFS= read -r -d '' file; do
  head -n 1 "$file" | grep -q 'GENERATED FILE' && continue
  files+=("$file")
done < <(git ls-files -z -- '*.c' '*.cc' '*.h' 'vextil/fuzz/compat/expected')

echo "$("$clang_format" --version): ${mode[*]} over ${#files[@]} files"
if [ "${mode[0]}" = -i ]; then
  exec "$clang_format" -i --style=file "${files[@]}"
fi
# One line per file that is off, rather than every line of it.
if ! report=$("$clang_format" --dry-run --Werror --style=file "${files[@]}" 2>&1); then
  off=$(printf '%s\n' "$report" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*clang-format.*/\1/p' | sort -u)
  if [ -z "$off" ]; then printf '%s\n' "$report" >&2; exit 1; fi
  printf 'not formatted: %s\n' $off >&2
  echo "error: $(printf '%s\n' "$off" | wc -l) files are not formatted; bash tools/format.sh --fix formats them" >&2
  exit 1
fi
echo "formatting: clean"
