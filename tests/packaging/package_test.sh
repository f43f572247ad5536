#!/usr/bin/env bash
# Checks on the .deb that ./dev package left in CORVA_PACKAGE_DIR, one group
# per run: package_test.sh lintian | contents | control | postinst | prerm.
# No package: skipped (status 77), except in CI, where ./dev test makes one.
set -euo pipefail
check=${1:?usage: package_test.sh lintian|contents|control|postinst|prerm}
src=${CORVA_SOURCE_DIR:?}
shopt -s nullglob
debs=("${CORVA_PACKAGE_DIR:?}"/corva_*.deb)
if [ ${#debs[@]} -ne 1 ]; then
  echo "expected one corva_*.deb in $CORVA_PACKAGE_DIR (./dev package makes it), found ${#debs[@]}" >&2
  [ -n "${CI:-}" ] && exit 1
  exit 77
fi
deb=${debs[0]}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The capabilities docs/security.md tells to give the probe, from its setcap line.
documented_caps() {
  sed -n 's|^sudo setcap \([^ ]*\) /path/to/corva-probe$|\1|p' "$src/docs/security.md"
}

# maintainer_script NAME < TABLE: the package's NAME script, run under dash
# (Debian's /bin/sh: POSIX only) once per row of
#   arguments | setcap's status | getcap's output | setcap calls expected | stderr expected
# with a setcap that records its arguments and exits as told, and a getcap
# that answers as told. CAPS and PROBE in a row stand for the documented
# capabilities and the probe's path; "-" for none.
maintainer_script() {
  local name=$1 script caps args setcap_status getcap_out expected says log want
  dpkg-deb -e "$deb" "$work/control"
  script=$work/control/$name
  [ -x "$script" ] || { fail "$name missing or not executable"; return; }
  head -n 1 "$script" | grep -qx '#!/bin/sh' || fail "$name is not a /bin/sh script"
  grep -qx 'set -e' "$script" || fail "$name without set -e"
  caps=$(documented_caps)
  [ -n "$caps" ] || fail "no setcap line in docs/security.md"
  mkdir -p "$work/bin"
  cat >"$work/bin/setcap" <<'SHIM'
#!/bin/sh
echo "$*" >>"$SETCAP_LOG"
exit "${SETCAP_STATUS:-0}"
SHIM
  cat >"$work/bin/getcap" <<'SHIM'
#!/bin/sh
[ -n "$GETCAP_OUT" ] && echo "$GETCAP_OUT"
exit 0
SHIM
  chmod +x "$work/bin/setcap" "$work/bin/getcap"
  while IFS='|' read -r args setcap_status getcap_out expected says; do
    log=$work/setcap.$RANDOM
    : >"$log"
    # shellcheck disable=SC2086
    if ! PATH="$work/bin:$PATH" SETCAP_LOG=$log SETCAP_STATUS=$setcap_status \
        GETCAP_OUT=${getcap_out//PROBE/$PROBE} dash "$script" $args </dev/null >"$work/out" 2>"$work/err"; then
      fail "$name $args (setcap status $setcap_status) failed: $(cat "$work/out" "$work/err")"
    fi
    want=${expected//CAPS/$caps}
    want=${want//PROBE/$PROBE}
    [ "$want" = - ] && want=
    [ "$(cat "$log")" = "$want" ] || fail "$name $args: setcap called with '$(cat "$log")', expected '$want'"
    if [ "$says" = - ]; then
      [ ! -s "$work/err" ] || fail "$name $args (setcap status $setcap_status): said '$(cat "$work/err")'"
    elif ! grep -q "$says" "$work/err"; then
      fail "$name $args (setcap status $setcap_status): does not say '$says': '$(cat "$work/err")'"
    fi
  done
}
PROBE=/usr/libexec/corva/corva-probe

case $check in
  lintian)
    # Errors fail; what else lintian says is printed for the log.
    lintian --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 || true
    grep -v '^running with root privileges' "$work/lintian" || true
    if grep -q '^E:' "$work/lintian"; then fail "lintian reports errors"; fi
    ;;

  contents)
    dpkg-deb --contents "$deb" >"$work/contents"
    # path and mode of what must be there
    while read -r path mode; do
      line=$(awk -v p="./$path" '$6 == p' "$work/contents")
      [ -n "$line" ] || { fail "missing: $path"; continue; }
      [ "${line%% *}" = "$mode" ] || fail "$path: mode ${line%% *}, expected $mode"
    done <<'TABLE'
usr/bin/corvadump -rwxr-xr-x
usr/bin/corvista -rwxr-xr-x
usr/bin/corvalog -rwxr-xr-x
usr/libexec/corva/corva-probe -rwxr-xr-x
etc/xdg/autostart/org.corva.corva-watch.desktop -rw-r--r--
usr/share/doc/corva/copyright -rw-r--r--
usr/share/doc/corva/changelog.gz -rw-r--r--
TABLE
    awk '$2 != "root/root" { print "not root/root: " $0 }' "$work/contents" | while read -r l; do fail "$l"; done
    # Every file in /etc is a conffile, and every conffile is in the package:
    # dpkg keeps a change the administrator made to one.
    dpkg-deb -e "$deb" "$work/control-files"
    diff <(awk '$6 ~ /^\.\/etc\// && $1 !~ /^d/ { print substr($6, 2) }' "$work/contents" | LC_ALL=C sort) \
      <(LC_ALL=C sort "$work/control-files/conffiles" 2>/dev/null) >"$work/conffiles.diff" \
      || fail "files in /etc and conffiles differ: $(cat "$work/conffiles.diff")"
    # No set-user-ID or set-group-ID file: privilege is the postinst's capabilities, on the probe alone.
    if awk '$1 ~ /[sS]/' "$work/contents" | grep .; then fail "set-user-ID or set-group-ID files"; fi
    if awk '$6 ~ /^\.\/usr\/share\/man\// && $6 !~ /\/$/ && $6 !~ /\.gz$/' "$work/contents" | grep .; then
      fail "uncompressed manual pages"
    fi
    dpkg-deb -x "$deb" "$work/root"
    for f in usr/bin/corvadump usr/bin/corvista usr/bin/corvalog usr/libexec/corva/corva-probe; do
      [ -f "$work/root/$f" ] || continue
      file -b "$work/root/$f" | grep -q ', stripped' || fail "$f is not stripped: $(file -b "$work/root/$f")"
    done
    # gzip -9n: maximum compression flag (XFL 2), no file name (FLG 0), no time stamp (MTIME 0)
    for gz in "$work"/root/usr/share/doc/corva/changelog.gz $(find "$work/root/usr/share/man" -name '*.gz' -type f 2>/dev/null); do
      header=$(od -An -tx1 -N10 "$gz" | tr -d ' \n')
      if [ "${header:0:8}" != 1f8b0800 ] || [ "${header:8:8}" != 00000000 ] || [ "${header:16:2}" != 02 ]; then
        fail "${gz#"$work"/root/}: not gzip -9n (header $header)"
      fi
    done
    cmp -s <(gunzip -c "$work/root/usr/share/doc/corva/changelog.gz") "$src/packaging/changelog" \
      || fail "changelog.gz is not packaging/changelog"
    head -n 1 "$work/root/usr/share/doc/corva/copyright" \
      | grep -q '^Format: .*copyright-format/1.0/$' || fail "copyright is not in the machine-readable format"
    # The project's licence for the project's files, with its text; the
    # repository's LICENSE is that licence's full text.
    copyright=$work/root/usr/share/doc/corva/copyright
    awk '/^Files: \*$/ { f = 1 } f && /^License:/ { print $2; exit }' "$copyright" | grep -qx 'GPL-3+' \
      || fail "copyright: the project's files are not under GPL-3+"
    grep -q '^License: GPL-3+$' "$copyright" && grep -q '/usr/share/common-licenses/GPL-3' "$copyright" \
      || fail "copyright: no GPL-3+ licence paragraph pointing at /usr/share/common-licenses/GPL-3"
    cmp -s "$src/LICENSE" /usr/share/common-licenses/GPL-3 || fail "LICENSE is not the GNU GPL version 3"
    ;;

  control)
    field() { dpkg-deb -f "$deb" "$1"; }
    depends=$(field Depends)
    echo "Depends: $depends"
    # From dpkg-shlibdeps, with the versions it works out; libcap2-bin for the postinst's setcap.
    for dep in 'libc6 (>= ' 'libstdc++6 (>= ' 'libqt6core6 (>= ' 'libqt6widgets6 (>= ' 'libqt6gui6 (>= ' 'libcap2-bin'; do
      [[ ", $depends," == *", $dep"* ]] || fail "Depends lacks $dep"
    done
    version=$(sed -n '1s/^corva (\([^)]*\)).*/\1/p' "$src/packaging/changelog")
    while read -r name expected; do
      [ "$(field "$name")" = "$expected" ] || fail "$name: '$(field "$name")', expected '$expected'"
    done <<TABLE
Package corva
Version $version
Architecture $(dpkg --print-architecture)
Section utils
Priority optional
Homepage
TABLE
    [ "$(basename "$deb")" = "corva_${version}_$(dpkg --print-architecture).deb" ] || fail "file name $(basename "$deb")"
    grep -q '<.*@.*>' <<<"$(field Maintainer)" || fail "Maintainer without an address"
    # The project's address, the one its copyright and changelog give, not
    # whoever made the last commit.
    contact=$(sed -n 's/^Upstream-Contact: //p' "$src/packaging/copyright")
    [ "$(field Maintainer)" = "$contact" ] || fail "Maintainer '$(field Maintainer)' is not the project's '$contact'"
    grep -q "^ -- $contact  " "$src/packaging/changelog" || fail "packaging/changelog not signed by '$contact'"
    description=$(field Description)
    [ "$(wc -l <<<"$description")" -ge 3 ] || fail "no long description: $description"
    ;;

  postinst)
    # Gives the probe its capabilities at each configure, nothing else; a
    # failed setcap is said, not fatal.
    # arguments | setcap's status | getcap's output | setcap calls expected | stderr ("-" none)
    maintainer_script postinst <<'TABLE'
configure|0||CAPS PROBE|-
configure 0.1.0|0||CAPS PROBE|-
configure|1||CAPS PROBE|could not give
abort-upgrade 0.2.0|0||-|-
abort-remove|0||-|-
abort-deconfigure in-favour other 1.0|0||-|-
triggered /usr/lib|0||-|-
TABLE
    ;;

  prerm)
    # Takes the capabilities off the probe before dpkg replaces or removes it,
    # so that no hard link keeps them; it never stops a removal, and says so
    # when the probe keeps them.
    maintainer_script prerm <<'TABLE'
remove|0||-r PROBE|-
upgrade 0.2.0|0||-r PROBE|-
failed-upgrade 0.1.0 0.2.0|0||-r PROBE|-
remove|1||-r PROBE|-
remove|1|PROBE cap_sys_rawio=ep|-r PROBE|could not take the capabilities off
upgrade 0.2.0|1|PROBE cap_sys_rawio=ep|-r PROBE|could not take the capabilities off
deconfigure in-favour other 1.0|0||-|-
TABLE
    ;;

  *)
    echo "unknown check: $check" >&2
    exit 2
    ;;
esac

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "ok: $check"
