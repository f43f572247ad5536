#!/usr/bin/env bash
# ./dev install's install (scripts/install.sh) of a build tree into prefixes
# prepared case by case: a prefix that anyone but root could change on the way
# to the probe is refused before anything is written; otherwise the probe
# ends root's, 0755, with the capabilities docs/security.md gives, and
# nothing made there is writable by others, whatever root's umask.
# Takes root (chown, setcap); skipped without it, except in CI.
# usage: install_probe_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=${1:?usage: install_probe_test.sh BUILD_DIR SOURCE_DIR}
src=${2:?usage: install_probe_test.sh BUILD_DIR SOURCE_DIR}
skip() {
  echo "skipped: $*"
  [ -n "${CI:-}" ] && exit 1
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "not root"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
n=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The capabilities docs/security.md tells to give the probe, as getcap shows
# them (it orders them its own way).
documented=$(sed -n 's|^sudo setcap \([^ ]*\) /path/to/corva-probe$|\1|p' "$src/docs/security.md")
[ -n "$documented" ] || { echo "no setcap line in docs/security.md" >&2; exit 1; }
cp /bin/true "$work/reference"
setcap "$documented" "$work/reference" 2>/dev/null || skip "the file system of $work holds no capabilities"
caps() { getcap -- "$1" | sed 's/^[^ ]* //'; }
want_caps=$(caps "$work/reference")

# install PREFIX [umask]: scripts/install.sh, its output in $work/out
install_into() {
  (umask "${2:-022}" && bash "$src/scripts/install.sh" "$build" "$1") >"$work/out" 2>&1
}

# prefix | how it is prepared (P: the prefix, W: its case's directory) | expected: ok, or refused and a word of the reason
while IFS='|' read -r name prepare expected; do
  case_dir=$work/case.$((++n))
  mkdir -p "$case_dir"
  W=$case_dir
  P=$case_dir/prefix
  umask_for_case=022
  eval "$prepare"
  if [ "$expected" = ok ]; then
    install_into "$P" "$umask_for_case" || { fail "$name: refused: $(cat "$work/out")"; continue; }
    probe=$P/libexec/corva/corva-probe
    [ "$(stat -c '%U:%G %a' "$probe")" = "root:root 755" ] \
      || fail "$name: probe is $(stat -c '%U:%G %a' "$probe"), expected root:root 755"
    [ "$(caps "$probe")" = "$want_caps" ] || fail "$name: probe has '$(caps "$probe")', expected '$want_caps'"
    [ "$(ls -A "$P/libexec/corva")" = corva-probe ] || fail "$name: left beside the probe: $(ls -A "$P/libexec/corva")"
    while IFS= read -r path; do
      fail "$name: writable by group or others: $path ($(stat -c %a "$path"))"
    done < <(find "$P" -perm /022 -not -type l)
    [ -x "$P/bin/corvadump" ] || fail "$name: the programs are not installed"
    # Installed again over a probe with a hard link elsewhere: the link keeps
    # no capabilities, the new probe has them.
    ln "$probe" "$W/link"
    install_into "$P" "$umask_for_case" || fail "$name: second install refused: $(cat "$work/out")"
    [ -z "$(caps "$W/link")" ] || fail "$name: a hard link to the old probe kept '$(caps "$W/link")'"
    [ "$(caps "$probe")" = "$want_caps" ] || fail "$name: reinstalled probe has '$(caps "$probe")'"
  else
    if install_into "$P" "$umask_for_case"; then
      fail "$name: installed, expected a refusal"
    elif ! grep -q "refusing .*$expected" "$work/out"; then
      fail "$name: not refused for '$expected': $(cat "$work/out")"
    fi
    [ -z "$(getcap -r "$W" 2>/dev/null)" ] || fail "$name: capabilities given: $(getcap -r "$W")"
    [ ! -e "$P/bin" ] || fail "$name: files installed although refused"
  fi
done <<'TABLE'
a new prefix|:|ok
a prefix made under root's umask 000|umask_for_case=000|ok
a prefix under a sticky world-writable directory|mkdir -m 1777 "$W/tmp"; P=$W/tmp/prefix|ok
a prefix of another user's|mkdir "$P"; chown nobody "$P"|belongs to nobody
the probe's directory another user's|mkdir -p "$P/libexec/corva"; chown nobody "$P/libexec/corva"|belongs to nobody
a directory above the prefix writable by others|mkdir -m 0777 "$W/open"; P=$W/open/prefix|writable by group or others
the prefix writable by its group|mkdir -m 0775 "$P"|writable by group or others
libexec a link to another user's directory|mkdir -p "$P" "$W/theirs"; chown nobody "$W/theirs"; ln -s "$W/theirs" "$P/libexec"|symbolic link
a prefix that is a link to another user's directory|mkdir "$W/theirs"; chown nobody "$W/theirs"; ln -s "$W/theirs" "$P"|belongs to nobody
TABLE

# The check before a build refuses the same prefixes without a build tree.
mkdir -p "$work/check/prefix"
chown nobody "$work/check/prefix"
if bash "$src/scripts/install.sh" --check "$work/check/prefix" >"$work/out" 2>&1; then
  fail "--check passed a prefix of another user's"
fi
bash "$src/scripts/install.sh" --check "$work/check/new" >"$work/out" 2>&1 || fail "--check refused a new prefix: $(cat "$work/out")"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "ok: $n prefixes"
