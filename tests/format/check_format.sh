#!/usr/bin/env bash
# The house style: every C++ source of the project as clang-format (.clang-format at the top)
# writes it. Prints the files that differ, with the first differences, and fails on any.
set -uo pipefail
top=$1
format=$(command -v clang-format-14 || command -v clang-format) || {
  echo "clang-format is not installed (package clang-format)"; exit 1; }
cd "$top"
bad=0
while IFS= read -r -d '' f; do
  if ! diff -q <("$format" --style=file "$f") "$f" >/dev/null; then
    echo "not formatted: $f"
    diff -u "$f" <("$format" --style=file "$f") | sed -n '3,12p'
    bad=1
  fi
done < <(find bench contrib launcher sarnws tests vesk \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
exit $bad
