#!/usr/bin/env bash
# Corva on the sample drives: a failing NVMe drive (selected, first in the
# map), drives warning (hot; reallocated and uncorrectable sectors), a healthy
# NVMe drive and two more, with a week of made-up history. Without a display it runs under Xvfb. Leaves a
# picture of the window in build/demo/corva.png (the README's and the
# AppStream screenshot, docs/corva.png), then quits with Ctrl+Q. BUILD is the
# build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash "$0" "$@"
fi
BUILD=${BUILD:-build/debug}
program=$BUILD/corva/corva
out=build/demo
mkdir -p "$out"
d=samples/drives
export CORVA_DRIVES=$d/nvme/intel-ssdpekka512g8-007d.json:$d/seagate-st6000nm0024_1ht17z-sn05.json:$d/hitachi-hts725050a9a364-pc4och0a.json:$d/nvme/dell-ent_nvme_agn_ri_u.2_1.92tb-2.4.0.json:$d/toshiba-mg09aca16te_03lc279d7b74223len-tja3.json:$d/wdc-wd800bevt_22zwt0-04.01g04.json
# A settings directory of its own: the window opens at its default size.
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
export XDG_CONFIG_HOME=$config
# The chart shows the week.
mkdir -p "$config/corva"
printf '[chart]\nrange=week\n' >"$config/corva/corva.conf"

# A week of history for these drives, in this run's own state directory (the
# window reads the system's history only where one is recorded).
export XDG_STATE_HOME=$config/state
mkdir -p "$XDG_STATE_HOME/corva"
if [ -x "$BUILD/tests/history/make_demo_history" ]; then
  "$BUILD/tools/corvadump/corvadump" --json | /usr/bin/python3 -c '
import json, sys
for s in json.load(sys.stdin)["slots"]:
    if s.get("opened") and s.get("temperature"):
        print("\t".join([s["model"], s["serial"], s["device"], str(s["temperature"]), s["health"]["verdict"]]))
' | "$BUILD/tests/history/make_demo_history" "$XDG_STATE_HOME/corva/history.sqlite"
fi

echo "== corva: six sample drives, the failing NVMe drive selected, a week of history"
"$program" &
pid=$!

window=
for _ in $(seq 1 150); do
  window=$(xdotool search --onlyvisible --name '^Corva$' 2>/dev/null | head -n 1) || true
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
if [ -z "$window" ]; then
  echo "corva: no window came up" >&2
  kill "$pid" 2>/dev/null || true
  exit 1
fi

xdotool windowsize --sync "$window" 1200 940 || true
sleep 2  # the first refresh fills the list and the details
eval "$(xdotool getwindowgeometry --shell "$window")"
echo "window $WIDTH x $HEIGHT"
import -window "$window" "$out/corva.png"
echo "picture: $out/corva.png"

# No window manager under Xvfb: the window is given the focus directly.
xdotool windowfocus --sync "$window"
xdotool key ctrl+q
for _ in $(seq 1 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
if kill -0 "$pid" 2>/dev/null; then
  echo "corva: still running after Ctrl+Q" >&2
  kill "$pid"
  exit 1
fi
wait "$pid"
echo "quit by Ctrl+Q"
