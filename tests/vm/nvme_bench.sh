#!/usr/bin/env bash
# Runs nvme_bench in a throw-away guest with two NVMe drives (tests/vm/satavm):
# as root, ReadSmartData against bare admin ioctls, against smartctl -a per
# drive, and the hwmon path with the nodes refused; then as an unprivileged
# user, the hwmon path as such a user gets it.
#   bash tests/vm/nvme_bench.sh [BENCH_BINARY [ROUNDS [PER_ROUND]]]
set -euo pipefail
cd "$(dirname "$0")/../.."
bench=${1:-build/release/tests/devices/nvme/nvme_bench}
rounds=${2:-9}
per_round=${3:-300}
[ -x "$bench" ] || { echo "nvme_bench: no $bench (./dev bench builds it)" >&2; exit 2; }
bash tests/vm/satavm --setup >/dev/null
# The guest has no user but root: nobody is added for the unprivileged part.
bash tests/vm/satavm -q --timeout 900 --nvme CORVA-BENCH-N1:64M --nvme CORVA-BENCH-N2:64M \
  --bin "$bench" --bin smartctl -- "
export CORVA_DRIVES=/dev/nvme0n1:/dev/nvme1n1
'$bench' $rounds $per_round smartctl || exit 1
echo 'nobody:x:65534:65534:nobody:/:/bin/sh' >>/etc/passwd; echo 'nogroup:x:65534:' >>/etc/group
echo '== as an unprivileged user'
su -s /bin/sh nobody -c \"CORVA_DRIVES=\$CORVA_DRIVES '$bench' $rounds $per_round\""
