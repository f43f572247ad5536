#!/usr/bin/env bash
# Each build configured afresh (without the Qt programs, which change no
# flag), and whether its compile commands carry -Werror: the presets ./dev
# uses for its own and CI's builds do; a plain configure, the package's and
# the user's install build do not.
# usage: werror_test.sh SOURCE_DIR
set -euo pipefail
src=${1:?usage: werror_test.sh SOURCE_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# preset ("-" a plain cmake -S -B) | -Werror expected
while read -r preset expected; do
  tree=$work/$preset
  if [ "$preset" = - ]; then
    args=(-S "$src" -B "$tree" -G Ninja)
  else
    args=(--preset "$preset" -B "$tree")
  fi
  if ! (cd "$src" && cmake "${args[@]}" -DCORVA_PROGRAMS=OFF) >"$work/log" 2>&1; then
    fail "$preset: configure failed: $(tail -n 20 "$work/log")"
    continue
  fi
  commands=$tree/compile_commands.json
  [ -s "$commands" ] || { fail "$preset: no compile commands"; continue; }
  if grep -q -- '-Werror' "$commands"; then actual=yes; else actual=no; fi
  [ "$actual" = "$expected" ] || fail "$preset: -Werror $actual, expected $expected"
done <<'TABLE'
- no
debug yes
release yes
fuzz yes
package no
release-user no
TABLE

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "ok"
