#!/usr/bin/env bash
# corvadump over the sample drives: four .json images, then a .json and a .bin
# image with empty slots between them. BUILD is the build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build/debug}
dump=$BUILD/tools/corvadump/corvadump
d=samples/drives

echo "== corvadump: four drives from smartctl JSON"
CORVA_DRIVES=$d/wdc-wd800bevt_22zwt0-04.01g04.json:$d/toshiba-mg09aca16te_03lc279d7b74223len-tja3.json:$d/seagate-st6000nm0024_1ht17z-sn05.json:$d/hitachi-hts725050a9a364-pc4och0a.json \
  "$dump"

echo
echo "== corvadump --json: slot 0 from JSON, slot 2 from a .bin image, slots 1 and 3 empty"
CORVA_DRIVES=$d/wdc-wd800bevt_22zwt0-04.01g04.json::$d/intel-ssdsc2kb038tz-7cv10120.bin \
  "$dump" --json
