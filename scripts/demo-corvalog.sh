#!/usr/bin/env bash
# Corvalog on the sample drives, each run in an empty folder of its own:
#  1. without any display: it reports to its file all the same and says so once;
#  2. under Xvfb with a tray host (trayer): the icon docks, "-skip1" writes
#     slots 0 and 2 to disk-temps.dat within two seconds of start, a click on the
#     icon opens the menu (picture: build/demo/corvalog-menu.png) and Exit in the
#     menu ends the program, taking the icon away.
# BUILD is the build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${BUILD:-build/debug}
program=$(realpath "$BUILD/reporter/corvalog")
out=$ROOT/build/demo
d=$ROOT/samples/drives
# slot 0: 27 °C, slot 1: 26 °C, slot 2: 64 °C, slot 3: 34 °C
export CORVA_DRIVES=$d/wdc-wd800bevt_22zwt0-04.01g04.json:$d/toshiba-mg09aca16te_03lc279d7b74223len-tja3.json:$d/seagate-st6000nm0024_1ht17z-sn05.json:$d/intel-ssdsc2kb038tz-7cv10120.json
# Under the sanitizers, the list of library leaks suppressed at exit is no news.
[ -n "${LSAN_OPTIONS:-}" ] && export LSAN_OPTIONS=$LSAN_OPTIONS:print_suppressions=0
expected='27\r\n64\r\n0\r\n0\r\n'

# wait_for_file FILE PID SECONDS: true once FILE exists
wait_for_file() {
  local file=$1 pid=$2 tenths=$(($3 * 10))
  for _ in $(seq 1 "$tenths"); do
    [ -e "$file" ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  [ -e "$file" ]
}

show_file() {  # show_file FILE
  echo "$1 ($(stat -c %s "$1") bytes):"
  od -A d -t x1 -c "$1" | sed 's/^/  /'
  if ! cmp -s "$1" <(printf "$expected"); then
    echo "corvalog: unexpected content" >&2
    return 1
  fi
}

with_tray() {
  mkdir -p "$out"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # Without a session bus Qt docks its icon through XEmbed, the protocol trayer hosts.
  unset DBUS_SESSION_BUS_ADDRESS
  trayer --edge bottom --align right --widthtype request --height 32 --SetDockType true \
    --transparent false --tint 0x303030 >/dev/null 2>&1 &
  trayer_pid=$!
  for _ in $(seq 1 50); do
    xdotool search --class trayer >/dev/null 2>&1 && break
    sleep 0.1
  done

  echo "== corvalog -skip1 with a tray host, in an empty folder"
  cd "$work"
  started=$(date +%s%N)
  "$program" -skip1 2>"$work/stderr.txt" &
  pid=$!
  if ! wait_for_file disk-temps.dat "$pid" 10; then
    echo "corvalog: no report file" >&2
    cat "$work/stderr.txt" >&2
    kill "$trayer_pid" "$pid" 2>/dev/null || true
    return 1
  fi
  written=$(date +%s%N)
  sleep 0.2
  echo "written $(((written - started) / 1000000)) ms after start"
  show_file disk-temps.dat

  icon=
  for _ in $(seq 1 50); do
    for w in $(xdotool search --classname corvalog 2>/dev/null); do
      xprop -id "$w" _XEMBED_INFO 2>/dev/null | grep -q '= ' && icon=$w
    done
    [ -n "$icon" ] && break
    sleep 0.1
  done
  if [ -z "$icon" ]; then
    echo "corvalog: the icon did not dock" >&2
    kill "$trayer_pid" "$pid" 2>/dev/null || true
    return 1
  fi
  echo "icon docked: window $icon"

  # A left click opens the menu at the cursor.
  xdotool mousemove --window "$icon" 8 8 click 1
  sleep 0.7
  import -window root -crop 360x220+920+804 +repage "$out/corvalog-menu.png"
  echo "picture: $out/corvalog-menu.png"

  # Exit is the last item; the keyboard works in an open menu.
  xdotool key Up Return
  status=0
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "corvalog: still running after Exit" >&2
    kill "$pid" "$trayer_pid" 2>/dev/null || true
    return 1
  fi
  wait "$pid" || status=$?
  echo "ended by Exit in its menu, status $status"
  [ -s "$work/stderr.txt" ] && sed 's/^/  stderr: /' "$work/stderr.txt"
  kill "$trayer_pid" 2>/dev/null || true
  wait "$trayer_pid" 2>/dev/null || true
  return "$status"
}

if [ "${1:-}" = --tray ]; then
  with_tray
  exit
fi

echo "== corvalog -skip1 with no display at all, in an empty folder"
work=$(mktemp -d)
(
  cd "$work"
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" -skip1 2>stderr.txt &
  pid=$!
  if ! wait_for_file disk-temps.dat "$pid" 10; then
    echo "corvalog: no report file" >&2
    cat stderr.txt >&2
    kill "$pid" 2>/dev/null || true
    exit 1
  fi
  sleep 0.2
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  show_file disk-temps.dat
  sed 's/^/  stderr: /' stderr.txt
)
rm -rf "$work"

echo
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash "$0" --tray
