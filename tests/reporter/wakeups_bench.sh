#!/usr/bin/env bash
# How often Corvalog wakes, headless (QT_QPA_PLATFORM=offscreen, as
# corvalog.service runs it) on two sample drive images: the context switches
# of all its threads (/proc/PID/task/*/status) over WINDOW seconds from 5 s
# after its start, which with the default 125 s hold two reports (at 61 s and
# 121 s; the first, at 1 s, is before). Where DIR's file system makes fsync
# wait on the disk, each report's two fsyncs add their waits; run it with a
# DIR on tmpfs to see what is left without them.
#   bash tests/reporter/wakeups_bench.sh [CORVALOG [DIR [WINDOW]]]
set -euo pipefail
cd "$(dirname "$0")/../.."
corvalog=$(realpath "${1:-build/release/reporter/corvalog}")
dir=${2:-}
window=${3:-125}
[ -x "$corvalog" ] || { echo "wakeups_bench: no $corvalog (./dev bench builds it)" >&2; exit 2; }
scratch=$(mktemp -d)
[ -n "$dir" ] || dir=$scratch
samples=$PWD/samples/drives
pid=
finish() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$scratch"
}
trap finish EXIT
switches() {  # voluntary and involuntary, summed over the threads
  cat /proc/"$pid"/task/*/status 2>/dev/null |
    awk '/^voluntary_ctxt/ {v += $2} /^nonvoluntary_ctxt/ {n += $2} END {print v + 0, n + 0}'
}
threads() { ls /proc/"$pid"/task | wc -l; }
(cd "$dir" && QT_QPA_PLATFORM=offscreen CORVA_DRIVES="$samples/samsung-ssd_860_qvo_1tb-rvq02b6q.json:$samples/crucial-ct1000mx500ssd1-m3cr020.json" \
  exec "$corvalog" >/dev/null 2>&1) &
pid=$!
sleep 5
read -r v0 n0 < <(switches)
sleep "$window"
read -r v1 n1 < <(switches)
fs=$(stat -f -c %T "$dir")
echo "corvalog headless, ${window} s from 5 s after start ($(threads) threads, report file on $fs):" \
  "$((v1 - v0)) voluntary, $((n1 - n0)) involuntary context switches"
