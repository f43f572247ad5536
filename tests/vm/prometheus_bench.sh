#!/usr/bin/env bash
# Runs prometheus_bench in a throw-away guest with four SATA drives
# (tests/vm/satavm): a whole `corvadump --prometheus` run against `smartctl -j
# -a` once per drive, what a smartctl-based exporter runs per scrape.
#   bash tests/vm/prometheus_bench.sh [BENCH [CORVADUMP [ROUNDS [RUNS]]]]
set -euo pipefail
cd "$(dirname "$0")/../.."
bench=${1:-build/release/tests/tools/corvadump/prometheus_bench}
corvadump=${2:-build/release/tools/corvadump/corvadump}
rounds=${3:-7}
runs=${4:-20}
for f in "$bench" "$corvadump"; do
  [ -x "$f" ] || { echo "prometheus_bench: no $f (./dev bench builds it)" >&2; exit 2; }
done
bash tests/vm/satavm --setup >/dev/null
bash tests/vm/satavm -q --timeout 900 \
  --disk "CORVA BENCH ONE:PM-1:B1" --disk "CORVA BENCH TWO:PM-2:B2" \
  --disk "CORVA BENCH THREE:PM-3:B3" --disk "CORVA BENCH FOUR:PM-4:B4:2T" \
  --bin "$bench" --bin "$corvadump" --bin smartctl -- \
  "CORVA_DRIVES=/dev/disk/by-port/0:/dev/disk/by-port/1:/dev/disk/by-port/2:/dev/disk/by-port/3 '$bench' '$corvadump' smartctl $rounds $runs"
