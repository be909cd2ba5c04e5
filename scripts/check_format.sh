#!/usr/bin/env bash
# Checks the C++ sources against .clang-format (clang-format 14):
#   scripts/check_format.sh          the lines changed since .clang-format came in
#   scripts/check_format.sh BASE     the lines changed since the commit BASE
#   scripts/check_format.sh --all    every C++ file of the tree
# The whole tree follows it, so .ci/run checks --all; the other forms review
# a change. Lines that differ are printed as a diff (from the working tree,
# committed or not), with the command that fixes them.
set -euo pipefail
cd "$(dirname "$0")/.."

binary=clang-format-14
if ! command -v "$binary" >/dev/null; then
  echo "check_format: $binary not found (apt-get install clang-format-14)" >&2
  exit 1
fi

if [ "${1:-}" = --all ]; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
  if ! "$binary" --dry-run --Werror "${files[@]}"; then
    echo "check_format: files above differ from .clang-format; fix with:" >&2
    echo "  git ls-files '*.cpp' '*.h' | xargs $binary -i" >&2
    exit 1
  fi
  echo "check_format: ${#files[@]} files follow .clang-format"
  exit 0
fi

base=${1:-$(git log --diff-filter=A --format=%H -- .clang-format | tail -n 1)}
if [ -z "$base" ] || ! git rev-parse --verify -q "$base^{commit}" >/dev/null; then
  echo "check_format: no base commit '${base}' in this checkout (a shallow clone?); give one, or --all" >&2
  exit 1
fi
out=$(git clang-format-14 --binary "$binary" --diff --extensions cpp,h "$base" -- 2>&1) || {
  echo "$out" >&2
  exit 1
}
if grep -q '^diff --git' <<<"$out"; then
  echo "$out"
  echo "check_format: lines changed since $(git rev-parse --short "$base") differ from .clang-format; fix with:" >&2
  echo "  git clang-format-14 $(git rev-parse --short "$base")" >&2
  exit 1
fi
echo "check_format: the lines changed since $(git rev-parse --short "$base") follow .clang-format"
