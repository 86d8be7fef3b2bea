#!/usr/bin/env bash
# The file tools beside the peer tools doing the same work, one run each,
# with wall time, peak memory and the ratio ours / peer:
#   read of the last 2000 lines of a 1 GiB text file  vs  sed -n 'N,+1999p'
#   edit of a 100 MB file with 100 unique edits        vs  python3 (count, replace, write, fsync)
#   the image intake of a 4000x3000 PNG                vs  ImageMagick's Lanczos resize to 2000x2000
# and, for the record, the intake of an 8000x6000 JPEG and of a noise image.
#   benchmarks/file_tools_vs_peers.sh [build folder, default build]
# The build folder may be absolute or relative to where the script is run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-${root}/build}" && pwd)"
cd "${root}"
bench="${build}/benchmarks/file_tools_bench"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python=/usr/bin/python3

# Runs a command once; sets `seconds` and `peak_kib`.
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
  read -r seconds peak_kib <"$work/time"
}

report() {  # name ours_s ours_kib peer_s peer_kib
  awk -v name="$1" -v os="$2" -v ok="$3" -v ps="$4" -v pk="$5" 'BEGIN {
    printf "%-34s ours %7.2f s %7.1f MiB   peer %7.2f s %7.1f MiB   ratio %.2f\n", name, os, ok / 1024, ps, pk / 1024, (os > 0 ? os : 0.01) / (ps > 0 ? ps : 0.01)
  }'
}

# --- read ----------------------------------------------------------------
$python - "$work" <<'PY'
import os, sys
work = sys.argv[1]
block = "".join("line %07d of the generated text, padded to a typical width ....\n" % i for i in range(16384)).encode()
for name, size in (("big.txt", 1 << 30), ("small.txt", 100 << 20)):
    with open(os.path.join(work, name), "wb") as out:
        for _ in range(size // len(block)):
            out.write(block)
PY
lines=$(wc -l <"$work/big.txt")
small_lines=$(wc -l <"$work/small.txt")
first=$((lines - 1999))
cat "$work/big.txt" >/dev/null  # both runs read from the page cache
measure "$bench" read "$work/big.txt" "$first" 2000; ours_s=$seconds; ours_kib=$peak_kib
measure sed -n "${first},+1999p" "$work/big.txt"; report "read: last 2000 lines of 1 GiB" "$ours_s" "$ours_kib" "$seconds" "$peak_kib"
measure "$bench" read "$work/small.txt" $((small_lines - 1999)) 2000
echo "read: peak memory on 100 MiB ${peak_kib} KiB, on 1 GiB ${ours_kib} KiB"
rm -f "$work/big.txt" "$work/small.txt"

# --- edit ----------------------------------------------------------------
$python - "$work" <<'PY'
import json, os, sys
work = sys.argv[1]
line = "some ordinary text of a source file, repeated to make it large\n"
per_part = (100 * 1000 * 1000) // len(line) // 100
with open(os.path.join(work, "base.txt"), "w") as out:
    for part in range(100):
        out.write(line * per_part)
        out.write("unique marker number %03d here\n" % part)
json.dump([{"oldText": "marker number %03d" % i, "newText": "MARKER %03d done" % i} for i in range(100)],
          open(os.path.join(work, "edits.json"), "w"))
open(os.path.join(work, "edit.py"), "w").write('''
import json, os, sys
path, edits = sys.argv[1], json.load(open(sys.argv[2]))
text = open(path, encoding="utf-8", newline="").read()
for edit in edits:
    assert text.count(edit["oldText"]) == 1
for edit in edits:
    text = text.replace(edit["oldText"], edit["newText"])
with open(path, "w", encoding="utf-8", newline="") as out:
    out.write(text)
    out.flush()
    os.fsync(out.fileno())
''')
PY
cp "$work/base.txt" "$work/ours.txt"
cp "$work/base.txt" "$work/peer.txt"
measure "$bench" edit "$work/ours.txt" "$work/edits.json"; ours_s=$seconds; ours_kib=$peak_kib
measure $python "$work/edit.py" "$work/peer.txt" "$work/edits.json"
report "edit: 100 MB, 100 edits" "$ours_s" "$ours_kib" "$seconds" "$peak_kib"
cmp -s "$work/ours.txt" "$work/peer.txt" || { echo "edit: the two results differ" >&2; exit 1; }
rm -f "$work"/*.txt

# --- image intake --------------------------------------------------------
$python - "$work" <<'PY'
import os, sys
import numpy as np
from PIL import Image
work = sys.argv[1]
def photo(w, h):
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    r = 128 + 100 * np.sin(x / 97.0) * np.cos(y / 61.0)
    g = 128 + 90 * np.sin((x + y) / 151.0)
    b = 128 + 80 * np.cos(y / 43.0) * np.sin(x / 29.0)
    noise = np.random.default_rng(1).normal(0, 6, (h, w, 3)).astype(np.float32)
    return Image.fromarray(np.clip(np.dstack([r, g, b]) + noise, 0, 255).astype(np.uint8), "RGB")
photo(4000, 3000).save(os.path.join(work, "photo.png"))
photo(8000, 6000).save(os.path.join(work, "photo.jpg"), quality=90)
Image.fromarray(np.random.default_rng(2).integers(0, 256, (3000, 4000, 3), dtype=np.uint8), "RGB").save(
    os.path.join(work, "noise.png"))
PY
measure "$bench" intake "$work/photo.png"; ours_s=$seconds; ours_kib=$peak_kib
measure /usr/bin/convert -limit thread 1 "$work/photo.png" -filter Lanczos -resize 2000x2000 "$work/out.png"
report "intake: 4000x3000 PNG" "$ours_s" "$ours_kib" "$seconds" "$peak_kib"
measure "$bench" intake "$work/photo.jpg"; ours_s=$seconds; ours_kib=$peak_kib
measure /usr/bin/convert -limit thread 1 "$work/photo.jpg" -filter Lanczos -resize 2000x2000 "$work/out.jpg"
report "intake: 8000x6000 JPEG" "$ours_s" "$ours_kib" "$seconds" "$peak_kib"
measure "$bench" intake "$work/noise.png"; ours_s=$seconds; ours_kib=$peak_kib
measure /usr/bin/convert -limit thread 1 "$work/noise.png" -filter Lanczos -resize 2000x2000 "$work/out.png"
report "intake: 4000x3000 noise PNG" "$ours_s" "$ours_kib" "$seconds" "$peak_kib"
