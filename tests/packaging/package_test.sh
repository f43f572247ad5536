#!/usr/bin/env bash
# Checks on the .deb that ./dev package left in CORVA_PACKAGE_DIR, one group
# per run: package_test.sh lintian | contents | control | postinst | prerm | postrm.
# No package: skipped (status 77), except in CI, where ./dev test makes one.
set -euo pipefail
check=${1:?usage: package_test.sh lintian|contents|control|postinst|prerm|postrm}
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

# The package's maintainer scripts run with stand-ins for the commands they
# call, each of which records its words in $CALLS: setcap (exits
# $SETCAP_STATUS), getcap (prints $GETCAP_OUT), deb-systemd-helper
# (was-enabled exits $WAS_ENABLED), deb-systemd-invoke and systemctl. The
# machine's own are never reached.
stand_ins() {
  [ -d "$work/bin" ] && return
  mkdir -p "$work/bin"
  cat >"$work/bin/setcap" <<'SHIM'
#!/bin/sh
echo "setcap $*" >>"$CALLS"
exit "${SETCAP_STATUS:-0}"
SHIM
  cat >"$work/bin/getcap" <<'SHIM'
#!/bin/sh
[ -n "$GETCAP_OUT" ] && echo "$GETCAP_OUT"
exit 0
SHIM
  cat >"$work/bin/deb-systemd-helper" <<'SHIM'
#!/bin/sh
echo "deb-systemd-helper $*" >>"$CALLS"
case " $* " in *" was-enabled "*) exit "${WAS_ENABLED:-0}" ;; esac
exit 0
SHIM
  for tool in deb-systemd-invoke systemctl; do
    printf '#!/bin/sh\necho "%s $*" >>"$CALLS"\nexit 0\n' "$tool" >"$work/bin/$tool"
  done
  chmod +x "$work/bin"/*
}

# run_script NAME RUNNING ARGS...: the package's NAME script, run under dash
# (Debian's /bin/sh: POSIX only), in a mount namespace of its own whose /run
# and /var/lib are empty: /run/systemd/system is there when RUNNING is yes (a
# machine that systemd booted), /var/lib/corva holds a history. Leaves
# $work/out, $work/err, $work/calls and $work/history ("kept" or "removed");
# fails when the script does. The environment passes SETCAP_STATUS,
# GETCAP_OUT and WAS_ENABLED on to the stand-ins.
run_script() {
  local name=$1 running=$2 script
  shift 2
  script=$work/control/$name
  stand_ins
  : >"$work/calls"
  if ! PATH="$work/bin:$PATH" CALLS=$work/calls RUNNING=$running HISTORY=$work/history \
    unshare --mount --propagation private -- sh -c '
      mount -t tmpfs tmpfs /run && mount -t tmpfs tmpfs /var/lib || exit 99
      [ "$RUNNING" = yes ] && mkdir -p /run/systemd/system
      mkdir /var/lib/corva && : >/var/lib/corva/history.sqlite
      dash "$@"
      status=$?
      if [ -e /var/lib/corva ]; then echo kept; else echo removed; fi >"$HISTORY"
      exit $status' sh "$script" "$@" </dev/null >"$work/out" 2>"$work/err"; then
    fail "$name $* (systemd running: $running) failed: $(cat "$work/out" "$work/err")"
  fi
}

# Each script's own checks need their namespace; without one (not root, or
# a container that forbids it) they are skipped, except in CI.
namespace_or_skip() {
  if ! unshare --mount --propagation private -- true 2>/dev/null; then
    echo "skipped: the maintainer scripts run in a mount namespace of their own, and none can be made here" >&2
    [ -n "${CI:-}" ] && exit 1
    exit 77
  fi
}

extract_script() {  # extract_script NAME: unpacks the control files, checks NAME is a set -e /bin/sh script
  local name=$1 script=$work/control/$1
  [ -d "$work/control" ] || dpkg-deb -e "$deb" "$work/control"
  [ -x "$script" ] || { fail "$name missing or not executable"; return 1; }
  head -n 1 "$script" | grep -qx '#!/bin/sh' || fail "$name is not a /bin/sh script"
  grep -qx 'set -e' "$script" || fail "$name without set -e"
}

# maintainer_script NAME < TABLE: the package's NAME script run once per row of
#   arguments | setcap's status | getcap's output | setcap calls expected | stderr expected
# on a machine without a running systemd. CAPS and PROBE in a row stand for
# the documented capabilities and the probe's path; "-" for none.
maintainer_script() {
  local name=$1 caps args setcap_status getcap_out expected says want got
  extract_script "$name" || return
  caps=$(documented_caps)
  [ -n "$caps" ] || fail "no setcap line in docs/security.md"
  while IFS='|' read -r args setcap_status getcap_out expected says; do
    # shellcheck disable=SC2086
    SETCAP_STATUS=$setcap_status GETCAP_OUT=${getcap_out//PROBE/$PROBE} run_script "$name" no $args
    want=${expected//CAPS/$caps}
    want=${want//PROBE/$PROBE}
    [ "$want" = - ] && want=
    got=$(sed -n 's/^setcap //p' "$work/calls")
    [ "$got" = "$want" ] || fail "$name $args: setcap called with '$got', expected '$want'"
    if [ "$says" = - ]; then
      [ ! -s "$work/err" ] || fail "$name $args (setcap status $setcap_status): said '$(cat "$work/err")'"
    elif ! grep -q "$says" "$work/err"; then
      fail "$name $args (setcap status $setcap_status): does not say '$says': '$(cat "$work/err")'"
    fi
  done
}

# history_units NAME < TABLE: what the package's NAME script does with the
# history's units, once per row of
#   arguments | systemd running | was-enabled's status | calls expected | /var/lib/corva after
# the calls of deb-systemd-helper, deb-systemd-invoke and systemctl in order,
# joined by "; " ("-" for none); DSH, INVOKE, TIMER and SERVICE in a row stand
# for the two tools and the history's two units. The script says nothing.
history_units() {
  local name=$1 args running was_enabled expected history want got
  extract_script "$name" || return
  while IFS='|' read -r args running was_enabled expected history; do
    # shellcheck disable=SC2086
    WAS_ENABLED=$was_enabled SETCAP_STATUS=0 GETCAP_OUT= run_script "$name" "$running" $args
    want=${expected//DSH/deb-systemd-helper}
    want=${want//INVOKE/deb-systemd-invoke}
    want=${want//TIMER/corva-record.timer}
    want=${want//SERVICE/corva-record.service}
    [ "$want" = - ] && want=
    got=$({ grep -E '^(deb-systemd-helper|deb-systemd-invoke|systemctl) ' "$work/calls" || true; } | sed ':a;N;$!ba;s/\n/; /g')
    [ "$got" = "$want" ] || fail "$name $args (systemd running: $running, was-enabled $was_enabled): called '$got', expected '$want'"
    [ "$(cat "$work/history")" = "$history" ] \
      || fail "$name $args: /var/lib/corva $(cat "$work/history"), expected $history"
    [ ! -s "$work/err" ] || fail "$name $args (systemd running: $running): said '$(cat "$work/err")'"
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
usr/lib/systemd/system/corva-prometheus.service -rw-r--r--
usr/lib/systemd/system/corva-prometheus.timer -rw-r--r--
usr/lib/systemd/system/corva-record.service -rw-r--r--
usr/lib/systemd/system/corva-record.timer -rw-r--r--
usr/lib/systemd/user/corva-record.service -rw-r--r--
usr/lib/systemd/user/corva-record.timer -rw-r--r--
usr/lib/systemd/user/corvalog.service -rw-r--r--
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
    namespace_or_skip
    # Gives the probe its capabilities at each configure; a failed setcap is
    # said, not fatal.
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
    # Enables the history's timer as debhelper does (on an upgrade only if it
    # was enabled), with or without a running systemd; starts it only where
    # systemd runs, restarts it on an upgrade; leaves the history alone.
    history_units postinst <<'TABLE'
configure|no|0|DSH --quiet was-enabled TIMER; DSH enable TIMER|kept
configure|yes|0|DSH --quiet was-enabled TIMER; DSH enable TIMER; systemctl --system daemon-reload; INVOKE start TIMER|kept
configure 0.1.0|yes|0|DSH --quiet was-enabled TIMER; DSH enable TIMER; systemctl --system daemon-reload; INVOKE restart TIMER|kept
configure 0.1.0|yes|1|DSH --quiet was-enabled TIMER; DSH update-state TIMER; systemctl --system daemon-reload; INVOKE restart TIMER|kept
configure 0.1.0|no|1|DSH --quiet was-enabled TIMER; DSH update-state TIMER|kept
abort-upgrade 0.2.0|yes|0|DSH --quiet was-enabled TIMER; DSH enable TIMER; systemctl --system daemon-reload; INVOKE restart TIMER|kept
abort-remove|yes|0|DSH --quiet was-enabled TIMER; DSH enable TIMER; systemctl --system daemon-reload; INVOKE start TIMER|kept
triggered /usr/lib|yes|0|-|kept
TABLE
    ;;

  prerm)
    namespace_or_skip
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
    # Stops the timer and a recording under way on removal where systemd
    # runs; an upgrade leaves them to the new postinst's restart.
    history_units prerm <<'TABLE'
remove|yes|0|INVOKE stop TIMER SERVICE|kept
remove|no|0|-|kept
upgrade 0.2.0|yes|0|-|kept
failed-upgrade 0.1.0 0.2.0|yes|0|-|kept
deconfigure in-favour other 1.0|yes|0|-|kept
TABLE
    ;;

  postrm)
    namespace_or_skip
    # A removal keeps the history and the timer's enablement; a purge
    # forgets both; systemd reloads where it runs.
    history_units postrm <<'TABLE'
remove|yes|0|systemctl --system daemon-reload|kept
remove|no|0|-|kept
purge|no|0|DSH purge TIMER|removed
purge|yes|0|DSH purge TIMER|removed
upgrade 0.2.0|yes|0|-|kept
failed-upgrade 0.1.0 0.2.0|yes|0|-|kept
abort-install|yes|0|-|kept
abort-upgrade 0.1.0|yes|0|-|kept
disappear other 1.0|yes|0|-|kept
TABLE
    ;;

  *)
    echo "unknown check: $check" >&2
    exit 2
    ;;
esac

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "ok: $check"
