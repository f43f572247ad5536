#!/usr/bin/env bash
# corvadump over the sample drives: four .json images (slot 3 an NVMe drive),
# then a .json and a .bin image and an NVMe drive with an empty slot between
# them. BUILD is the build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build/debug}
dump=$BUILD/tools/corvadump/corvadump
d=samples/drives
nvme=$d/nvme/intel-ssdpekka512g8-007d.json

echo "== corvadump: four drives from smartctl JSON, slot 3 an NVMe drive"
CORVA_DRIVES=$d/wdc-wd800bevt_22zwt0-04.01g04.json:$d/toshiba-mg09aca16te_03lc279d7b74223len-tja3.json:$d/seagate-st6000nm0024_1ht17z-sn05.json:$nvme \
  "$dump"

echo
echo "== corvadump --json: slot 0 from JSON, slot 1 empty, slot 2 from a .bin image, slot 3 an NVMe drive"
CORVA_DRIVES=$d/wdc-wd800bevt_22zwt0-04.01g04.json::$d/intel-ssdsc2kb038tz-7cv10120.bin:$nvme \
  "$dump" --json
