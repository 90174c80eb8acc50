#!/usr/bin/env bash
# Formats every tracked C and C++ source and header in place with clang-format
# 14, as the .clang-format files say. With --check, changes nothing and fails,
# naming the files that are not formatted (scripts/check-format.sh).
# CLANG_FORMAT names another clang-format 14 binary.
set -euo pipefail
cd "$(dirname "$0")/.."

check=false
case "${1:-}" in
  "") ;;
  --check) check=true ;;
  *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac

clang_format="${CLANG_FORMAT:-clang-format-14}"
if ! version=$("$clang_format" --version 2>/dev/null); then
  echo "format: cannot run '$clang_format': install the Debian package clang-format-14 or set CLANG_FORMAT" >&2
  exit 2
fi
if ! [[ "$version" =~ version\ 14\. ]]; then
  echo "format: '$clang_format' is not clang-format 14 ($version); other versions format differently" >&2
  exit 2
fi

mapfile -d '' files < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' '*.hxx' '*.ipp' '*.inl')
[ ${#files[@]} -eq 0 ] && { echo "format: no tracked C or C++ files found (is this a git checkout?)" >&2; exit 2; }

if ! $check; then
  "$clang_format" -i -- "${files[@]}"
  exit 0
fi

unformatted=()
for file in "${files[@]}"; do
  "$clang_format" --dry-run -Werror -- "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  {
    echo "format check failed: ${#unformatted[@]} file(s) differ from the style of .clang-format:"
    printf '  %s\n' "${unformatted[@]}"
    echo "Run scripts/format.sh to format them in place."
  } >&2
  exit 1
fi
