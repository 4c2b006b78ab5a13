#!/usr/bin/env bash
# Raw deflate streams of other encoders for inflatecorpus: Python's zlib (levels 1-9, with and
# without flushes) and 7-Zip's deflate (from ZIP archives made with -mm=Deflate, levels 1-9),
# of text, binary and mixed data. Usage: bash tests/inflatecorpus.sh DIRECTORY
set -euo pipefail
out=$1
mkdir -p "$out"
python3 - "$out" <<'PY'
import os, random, sys, zlib
out = sys.argv[1]
rnd = random.Random(26)
words = [b"inflate ", b"the ", b"archive ", b"\n", b"block ", b"2026 ", b"length "]
def data(size):
    parts = []
    while sum(map(len, parts)) < size:
        k = rnd.randrange(4)
        n = rnd.randrange(1, 4000)
        if k == 0: parts.append(b"".join(rnd.choice(words) for _ in range(n // 6 + 1)))
        elif k == 1: parts.append(os.urandom(n))
        elif k == 2: parts.append(bytes([rnd.randrange(256)]) * n)
        else:
            joined = b"".join(parts)
            if joined:
                start = max(0, len(joined) - rnd.randrange(1, 32768))
                parts.append(joined[start:start + n])
    return b"".join(parts)[:size]
for i in range(120):
    d = data(rnd.choice([100, 3000, 20000, 70000]))
    level = 1 + i % 9
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 8 + i % 2)
    if i % 3 == 0:
        third = len(d) // 3
        s = c.compress(d[:third]) + c.flush(zlib.Z_FULL_FLUSH) + c.compress(d[third:]) + c.flush()
    else:
        s = c.compress(d) + c.flush()
    open(os.path.join(out, f"python-{i}.deflate"), "wb").write(s)
    open(os.path.join(out, f"data-{i}.bin"), "wb").write(d)
PY
# 7-Zip: one ZIP per level over the data files; each member's raw stream taken out.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for level in 1 3 5 7 9; do
  7zz a -tzip -mm=Deflate -mx=$level "$work/l$level.zip" "$out"/data-*.bin >/dev/null
  python3 - "$work/l$level.zip" "$out" "$level" <<'PY'
import os, struct, sys, zipfile
path, out, level = sys.argv[1:]
with open(path, "rb") as f:
    raw = f.read()
for info in zipfile.ZipFile(path).infolist():
    if info.compress_type != zipfile.ZIP_DEFLATED:
        continue
    at = info.header_offset
    n, m = struct.unpack("<HH", raw[at + 26:at + 30])
    start = at + 30 + n + m
    name = os.path.splitext(os.path.basename(info.filename))[0]
    open(os.path.join(out, f"7zip-{level}-{name}.deflate"), "wb").write(raw[start:start + info.compress_size])
PY
done
rm -f "$out"/data-*.bin
ls "$out" | wc -l
