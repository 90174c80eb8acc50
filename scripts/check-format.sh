#!/usr/bin/env bash
# Fails, naming them, when tracked C or C++ files are not formatted as the
# .clang-format files say; changes nothing. scripts/format.sh fixes them.
exec "$(dirname "$0")/format.sh" --check
