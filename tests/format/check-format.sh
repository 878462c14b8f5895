#!/usr/bin/env bash
# Checks that every C++ file git tracks is formatted as .clang-format says, without changing any.
#   check-format.sh <source dir>
# Lists the files that are not, then fails; `clang-format -i <file>` formats one.
set -euo pipefail
cd "$1"
command -v clang-format >/dev/null || { echo "format: clang-format not found (scripts/install-deps.sh installs it)" >&2; exit 1; }
files=()
mapfile -t files < <(git ls-files '*.cpp' '*.h')
[ ${#files[@]} -gt 0 ] || { echo "format: git lists no C++ file in $1" >&2; exit 1; }
bad=()
for f in "${files[@]}"; do
    clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
    clang-format --dry-run -Werror "${bad[@]}" 2>&1 | head -n 200 || true
    echo "format: ${#bad[@]} of ${#files[@]} files not formatted as .clang-format says:" >&2
    printf '  %s\n' "${bad[@]}" >&2
    exit 1
fi
echo "format: ${#files[@]} files formatted"
