#!/usr/bin/env bash
# Corvista on the sample drives: five drive images, so the count reads 5 while
# slots 0 to 3 are listed (slot 2 is an NVMe drive, slot 3 has no attribute
# 194). Without a display it
# runs under Xvfb. Leaves a picture of the window in build/demo/corvista.png,
# then ends the program with its Close button. BUILD is the build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash "$0" "$@"
fi
BUILD=${BUILD:-build/debug}
program=$BUILD/display/corvista
out=build/demo
mkdir -p "$out"
d=samples/drives
export CORVA_DRIVES=$d/wdc-wd800bevt_22zwt0-04.01g04.json:$d/toshiba-mg09aca16te_03lc279d7b74223len-tja3.json:$d/nvme/intel-ssdpekka512g8-007d.json:$d/hitachi-hts725050a9a364-pc4och0a.json:$d/seagate-st6000nm0024_1ht17z-sn05.json

echo "== corvista: five sample drives, slot 2 an NVMe drive"
"$program" &
pid=$!

window=
for _ in $(seq 1 150); do
  window=$(xdotool search --onlyvisible --name '^Form1$' 2>/dev/null | head -n 1) || true
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
if [ -z "$window" ]; then
  echo "corvista: no window came up" >&2
  kill "$pid" 2>/dev/null || true
  exit 1
fi

sleep 2  # the first ticks fill the labels and the panes of every slot
eval "$(xdotool getwindowgeometry --shell "$window")"
echo "window $WIDTH x $HEIGHT"
import -window "$window" "$out/corvista.png"
echo "picture: $out/corvista.png"

# The Close button (835, 528, 89 x 25) ends the program.
xdotool mousemove --window "$window" 879 540 click 1
for _ in $(seq 1 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
if kill -0 "$pid" 2>/dev/null; then
  echo "corvista: still running after Close" >&2
  kill "$pid"
  exit 1
fi
wait "$pid"
echo "closed by its Close button"
