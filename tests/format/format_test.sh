#!/usr/bin/env bash
# Every C++ file the repository tracks is as clang-format would lay it out;
# each one that is not is named with the first place it differs.
# usage: format_test.sh SOURCE_DIR
set -euo pipefail
cd "${1:?usage: format_test.sh SOURCE_DIR}"
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "skipped: not a git checkout, no list of the tracked files"
  [ -n "${CI:-}" ] && exit 1
  exit 77
fi
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
echo "ok: $(git ls-files '*.cpp' '*.h' | wc -l) files as .clang-format lays them out"
