#!/usr/bin/env bash
# Runs sgio_bench in a throw-away guest with three SATA drives (tests/vm/satavm):
# ReadSmartData against bare SG_IO ioctls and against smartctl -A per drive.
#   bash tests/vm/vm_bench.sh [BENCH_BINARY [ROUNDS [PER_ROUND]]]
set -euo pipefail
cd "$(dirname "$0")/../.."
bench=${1:-build/release/tests/devices/sgio/sgio_bench}
rounds=${2:-9}
per_round=${3:-300}
[ -x "$bench" ] || { echo "vm_bench: no $bench (./dev bench builds it)" >&2; exit 2; }
bash tests/vm/satavm --setup >/dev/null
bash tests/vm/satavm -q --timeout 600 \
  --disk "CORVA BENCH ONE:BENCH-1:B1" --disk "CORVA BENCH TWO:BENCH-2:B2" --disk "CORVA BENCH BIG:BENCH-3:B3:2T" \
  --bin "$bench" --bin smartctl -- \
  "CORVA_DRIVES=/dev/disk/by-port/0:/dev/disk/by-port/1:/dev/disk/by-port/2 '$bench' $rounds $per_round smartctl"
