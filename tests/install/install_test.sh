#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and checks every installed
# file with its own validator: desktop entries, AppStream metainfo, manual
# pages, the systemd units, the icons' sizes, the expected file list, and
# that nothing lands outside the prefix.
# usage: install_test.sh BUILD_DIR CONFIGURED_BINDIR
set -euo pipefail
build=${1:?usage: install_test.sh BUILD_DIR CONFIGURED_BINDIR}
configured_bindir=${2:?usage: install_test.sh BUILD_DIR CONFIGURED_BINDIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# A validator passes only when it succeeds and says nothing: hints and
# warnings count as faults too.
quiet() {  # quiet WHAT COMMAND...
  local what=$1 out
  shift
  if ! out=$("$@" 2>&1) || [ -n "$out" ]; then fail "$what: $out"; fi
}

# A prefix install, under a DESTDIR of its own: a rule with an absolute
# destination then lands in the test's tree, where it is seen, rather than on
# the machine.
prefix=/corva-test-prefix
stage=$work/stage
root=$stage$prefix
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 \
  || { cat "$work/install.log" >&2; exit 1; }
while IFS= read -r path; do
  fail "installed outside the prefix: /${path#"$stage"/}"
done < <(find "$stage" \( -type f -o -type l \) -not -path "$root/*")

# At least these files; others (the package's own, say) are listed for the log.
(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort) >"$work/installed"
LC_ALL=C sort >"$work/expected" <<'LIST'
bin/corvadump
bin/corvalog
bin/corvista
etc/xdg/autostart/org.corva.corva-watch.desktop
libexec/corva/corva-probe
lib/systemd/system/corva-prometheus.service
lib/systemd/system/corva-prometheus.timer
lib/systemd/system/corva-record.service
lib/systemd/system/corva-record.timer
lib/systemd/user/corva-record.service
lib/systemd/user/corva-record.timer
lib/systemd/user/corvalog.service
share/applications/org.corva.corvalog.desktop
share/applications/org.corva.corvista.desktop
share/corva/autostart/org.corva.corvalog.desktop
share/icons/hicolor/128x128/apps/org.corva.corva.png
share/icons/hicolor/16x16/apps/org.corva.corva.png
share/icons/hicolor/22x22/apps/org.corva.corva.png
share/icons/hicolor/24x24/apps/org.corva.corva.png
share/icons/hicolor/256x256/apps/org.corva.corva.png
share/icons/hicolor/32x32/apps/org.corva.corva.png
share/icons/hicolor/48x48/apps/org.corva.corva.png
share/icons/hicolor/64x64/apps/org.corva.corva.png
share/icons/hicolor/scalable/apps/org.corva.corva.svg
share/man/man1/corvadump.1
share/man/man1/corvalog.1
share/man/man1/corvista.1
share/metainfo/org.corva.corvalog.metainfo.xml
share/metainfo/org.corva.corvista.metainfo.xml
LIST
while IFS= read -r path; do fail "missing: $path"; done < <(LC_ALL=C comm -23 "$work/expected" "$work/installed")
while IFS= read -r path; do echo "also installed: $path"; done < <(LC_ALL=C comm -13 "$work/expected" "$work/installed")
for program in bin/corvadump bin/corvalog bin/corvista libexec/corva/corva-probe; do
  [ -x "$root/$program" ] || fail "$program is not executable"
done

# Desktop entries: the validator, then what they name must be installed.
for entry in "$root"/share/applications/*.desktop "$root"/share/corva/autostart/*.desktop \
  "$root"/etc/xdg/autostart/*.desktop; do
  name=${entry#"$root"/}
  quiet "desktop-file-validate $name" desktop-file-validate "$entry"
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -f "$root/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "$name: no icon $icon"
  try=$(sed -n 's/^TryExec=//p' "$entry")
  [ -x "$root/bin/$try" ] || fail "$name: TryExec=$try is not an installed program"
  grep -q "^Exec=.*\b$try\b" "$entry" || fail "$name: Exec does not run $try"
done
# The watcher's entry, in every user's session: the watcher and no menu entry.
watch_entry=$root/etc/xdg/autostart/org.corva.corva-watch.desktop
grep -qx 'Exec=corva --watch' "$watch_entry" || fail "the watcher's autostart entry does not run corva --watch"
grep -qx 'NoDisplay=true' "$watch_entry" || fail "the watcher's autostart entry is shown in menus"

# AppStream: pedantic, its newest release the package's version, and each
# component launches an installed entry.
version=$(sed -n '1s/^corva (\([^)]*\)).*/\1/p' "$(dirname "$0")/../../packaging/changelog")
for metainfo in "$root"/share/metainfo/*.metainfo.xml; do
  name=${metainfo#"$root"/}
  if ! out=$(appstreamcli validate --no-net --pedantic --no-color "$metainfo" 2>&1) \
    || grep -E '^[EWIP]: ' <<<"$out"; then
    fail "appstreamcli validate $name: $out"
  fi
  release=$(sed -n 's|.*<release version="\([^"]*\)".*|\1|p' "$metainfo" | head -n 1)
  [ "$release" = "$version" ] || fail "$name: newest release '$release', packaging/changelog says '$version'"
  grep -q '<project_license>GPL-3.0-or-later</project_license>' "$metainfo" \
    || fail "$name: project_license is not the project's, GPL-3.0-or-later"
  launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")
  [ -f "$root/share/applications/$launchable" ] || fail "$name: launchable $launchable is not installed"
done

# Manual pages: no warning from man or groff, every section the project's
# pages carry, and every option corvadump's --help names.
for page in "$root"/share/man/man1/*.1; do
  name=${page#"$root"/}
  # The page itself goes nowhere; only what man says about it counts.
  quiet "man --warnings $name" bash -c 'MANWIDTH=80 man --warnings -E UTF-8 -l "$1" >/dev/null' man "$page"
  quiet "groff -ww $name" groff -man -ww -z "$page"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -qx "\.SH \"\?$section\"\?" "$page" || fail "$name: no $section section"
  done
  grep -q '^\.B[RI]* *CORVA_DRIVES' "$page" || fail "$name: CORVA_DRIVES not described"
done
for option in $("$root/bin/corvadump" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  grep -q -- "${option//-/\\\\-}" "$root/share/man/man1/corvadump.1" || fail "corvadump.1 does not describe $option"
done

# The icons: each PNG is as large as its directory says.
for png in "$root"/share/icons/hicolor/*/apps/*.png; do
  size=$(basename "$(dirname "$(dirname "$png")")")
  actual=$(identify -format '%wx%h' "$png")
  [ "$actual" = "$size" ] || fail "${png#"$root"/}: $actual in a $size directory"
done

# The systemd units, system and user: each service runs its program where the
# build was configured to put it; each set is verified against the programs
# as installed here.
if ! command -v systemd-analyze >/dev/null; then
  echo "skipped: systemd-analyze verify (no systemd-analyze)"
fi
grep -qx "ExecStart=$configured_bindir/corvalog" "$root/lib/systemd/user/corvalog.service" \
  || fail "corvalog.service: ExecStart is not $configured_bindir/corvalog"
mkdir -p "$work/runtime"
for kind in system user; do
  mkdir -p "$work/units-$kind"
  units=()
  for unit in "$root/lib/systemd/$kind"/*; do
    name=${unit##*/}
    if [[ $name == *.service ]]; then
      program=$(sed -n "s|^ExecStart=$configured_bindir/\([^ ]*\).*|\1|p" "$unit")
      [ -n "$program" ] && [ -x "$root/bin/$program" ] \
        || fail "$kind/$name: ExecStart is not an installed program in $configured_bindir"
    fi
    sed "s|^ExecStart=$configured_bindir/|ExecStart=$root/bin/|" "$unit" >"$work/units-$kind/$name"
    units+=("$work/units-$kind/$name")
  done
  command -v systemd-analyze >/dev/null || continue
  # The user manager's runtime directory, and the installed pages for the
  # Documentation= references.
  out=$(XDG_RUNTIME_DIR=$work/runtime MANPATH=$root/share/man \
    systemd-analyze verify "--$kind" "${units[@]}" 2>&1) && status=0 || status=$?
  if grep -q 'Failed to initialize manager' <<<"$out"; then
    echo "skipped: systemd-analyze verify --$kind cannot run here: $out"
  elif [ "$status" -ne 0 ] || [ -n "$out" ]; then
    fail "systemd-analyze verify --$kind ${units[*]##*/}: $out"
  fi
done

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "ok: $(wc -l <"$work/installed") files installed and checked"
