#!/usr/bin/env bash
# What corva-probe costs a refresh, in a throw-away guest with four SATA drives
# (tests/vm/satavm): whole `corvadump --json` runs as root, in process, against
# the same runs as an unprivileged user whose reads go through the probe (given
# its capabilities beside corvadump), ROUNDS rounds of RUNS runs each.
#   bash tests/vm/probe_bench.sh [CORVADUMP [PROBE [ROUNDS [RUNS]]]]
set -euo pipefail
cd "$(dirname "$0")/../.."
corvadump=${1:-build/release/tools/corvadump/corvadump}
probe=${2:-build/release/probe/corva-probe}
rounds=${3:-3}
runs=${4:-50}
for f in "$corvadump" "$probe"; do
  [ -x "$f" ] || { echo "probe_bench: no $f (./dev bench builds it)" >&2; exit 2; }
done
corvadump=$(realpath "$corvadump")
probe=$(realpath "$probe")
bash tests/vm/satavm --setup >/dev/null
# The probe is looked for beside the program: both are staged in one directory.
bash tests/vm/satavm -q --timeout 900 \
  --disk "CORVA BENCH ONE:PB-1:B1" --disk "CORVA BENCH TWO:PB-2:B2" \
  --disk "CORVA BENCH THREE:PB-3:B3" --disk "CORVA BENCH FOUR:PB-4:B4" \
  --bin "$corvadump" --bin "$probe" --bin setcap -- "
dir=/tmp/probe-bench; mkdir -p \$dir; cp '$corvadump' '$probe' \$dir/
setcap cap_sys_rawio,cap_dac_read_search,cap_sys_admin+ep \$dir/corva-probe
echo 'nobody:x:65534:65534:nobody:/:/bin/sh' >>/etc/passwd; echo 'nogroup:x:65534:' >>/etc/group
loop='i=0; while [ \$i -lt $runs ]; do \$0 --json >/dev/null || exit 1; i=\$((i+1)); done'
su -s /bin/sh nobody -c \"\$dir/corvadump --json\" | grep -q '\"source\":\"sat\"' || { echo 'no drive read through the probe' >&2; exit 1; }
r=0; while [ \$r -lt $rounds ]; do
  echo \"== round \$r: $runs runs of corvadump --json, four drives\"
  echo '-- root, in process'; time sh -c \"\$loop\" \$dir/corvadump
  echo '-- nobody, through corva-probe'; time su -s /bin/sh nobody -c \"sh -c '\$loop' \$dir/corvadump\"
  r=\$((r+1))
done"
