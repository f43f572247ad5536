#!/usr/bin/env bash
# corva's start: the time from starting the program to its window's first
# paint and to the first refresh's drives shown, and its resident memory then
# (VmRSS, and its peak VmHWM), over four sample drives with a year of history. The program measures
# itself when CORVA_MEASURE_START is set (corva/main.cpp) and quits; this
# starts it ROUNDS times (default 11) and prints the medians. Without a
# display it runs under Xvfb, as a desktop session would show it.
# usage: corva_start.sh PROGRAM [ROUNDS]
set -euo pipefail
program=$(realpath "${1:?usage: corva_start.sh PROGRAM [ROUNDS]}")
rounds=${2:-11}
if [ -z "${DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash "$0" "$@"
fi
cd "$(dirname "$0")/../.."
d=$PWD/samples/drives
export CORVA_DRIVES=$d/nvme/intel-ssdpekka512g8-007d.json:$d/seagate-st6000nm0024_1ht17z-sn05.json:$d/hitachi-hts725050a9a364-pc4och0a.json:$d/toshiba-mg09aca16te_03lc279d7b74223len-tja3.json
export CORVA_MEASURE_START=1
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
export XDG_CONFIG_HOME=$config
# A year of history for the four drives, as the window finds it after a year
# of recording (make_demo_history beside the program's build).
build=$(dirname "$program")/..
export XDG_STATE_HOME=$config/state
mkdir -p "$XDG_STATE_HOME/corva"
"$build/tools/corvadump/corvadump" --json | /usr/bin/python3 -c '
import json, sys
for s in json.load(sys.stdin)["slots"]:
    if s.get("opened"):
        print("\t".join([s["model"], s["serial"], s["device"], str(s["temperature"] or 35), s["health"]["verdict"]]))
' | "$build/tests/history/make_demo_history" "$XDG_STATE_HOME/corva/history.sqlite" 365

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
frames=() shown=() cpu=() rss=() hwm=()
for _ in $(seq 1 "$rounds"); do
  start=$(date +%s%3N)
  line=$("$program" 2>&1 >/dev/null | grep '^corva-start ') || { echo "corva did not report its start" >&2; exit 1; }
  frame=$(sed -n 's/.*first-frame=\([0-9]*\).*/\1/p' <<<"$line")
  drives=$(sed -n 's/.*drives-shown=\([0-9]*\).*/\1/p' <<<"$line")
  frames+=($((frame - start)))
  shown+=($((drives - start)))
  cpu+=("$(sed -n 's/.*cpu-ms=\([0-9]*\).*/\1/p' <<<"$line")")
  rss+=("$(sed -n 's/.*VmRSS: \([0-9]*\) kB.*/\1/p' <<<"$line")")
  hwm+=("$(sed -n 's/.*VmHWM: \([0-9]*\) kB.*/\1/p' <<<"$line")")
done
echo "corva start, four drives, median of $rounds runs:"
echo "  first frame painted  $(printf '%s\n' "${frames[@]}" | median) ms  (runs: ${frames[*]})"
echo "  drives shown         $(printf '%s\n' "${shown[@]}" | median) ms"
echo "  processor time then  $(printf '%s\n' "${cpu[@]}" | median) ms (user and system, every thread)"
echo "  VmRSS then           $(($(printf '%s\n' "${rss[@]}" | median) / 1024)) MiB"
echo "  VmHWM then           $(($(printf '%s\n' "${hwm[@]}" | median) / 1024)) MiB"
