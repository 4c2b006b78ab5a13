"""pck serve under test: an archive with text, an image, a sound, hostile names and contents and
damaged data, served by the pck under test on a free port."""

import io
import math
import os
import random
import struct
import subprocess
import wave
import zlib

import pytest

PCK = os.environ.get("PCK", "pck")


def handmade(entries):
    """An archive in the 20-byte layout with the table given: (name bytes, data, method, and
    optionally the stored bytes). Hostile and damaged tables cannot come from a writer."""
    header = b"PCKF" + bytes(128) + struct.pack("<i", len(entries))
    position = len(header) + sum(20 + len(name) for name, *_ in entries)
    table, data = b"", b""
    for name, payload, method, *override in entries:
        stored = zlib.compress(payload, 9)[2:-4] if method == 1 else payload
        if override:
            stored = override[0]
        table += struct.pack("<iiiii", len(stored), len(payload), position + len(data), len(name),
                             method)
        table += name
        data += stored
    return header + table + data


def png(width, height):
    """A true-colour PNG of a colour gradient."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(
            ">I", zlib.crc32(kind + body))
    rows = b"".join(
        b"\0" + bytes(v for x in range(width) for v in (x * 255 // width, y * 255 // height, 160))
        for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) +
            chunk(b"IEND", b""))


def tone(seconds=2.0, rate=8000):
    """A WAV of a 440 Hz tone."""
    out = io.BytesIO()
    with wave.open(out, "wb") as sound:
        sound.setnchannels(1)
        sound.setsampwidth(2)
        sound.setframerate(rate)
        sound.writeframes(b"".join(
            struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / rate)))
            for i in range(int(seconds * rate))))
    return out.getvalue()


README = "Readme of the sample: ünïcödé text.\n" * 40
# Over a few of random access's 1 MiB spans, so that ranges start past checkpoints.
BIG = random.Random(1).randbytes(3_000_000) + b"the end"
# The first block's type is the reserved one (BFINAL 1, BTYPE 11).
DAMAGED = b"\x07" + zlib.compress(b"x" * 100_000, 9)[3:-4]
# Good data for 2.4 MB, then a block of the reserved type.
LATEGOOD = b"late damage " * 200_000
_late = zlib.compressobj(9, zlib.DEFLATED, -15)
LATE = _late.compress(LATEGOOD) + _late.flush(zlib.Z_FULL_FLUSH) + b"\x07" + bytes(16)

ENTRIES = [
    (b"docs/readme.txt", README.encode(), 1),
    (b"docs/legacy.txt", b"caf\xe9 cr\xe8me\n", 0),
    (b"images/gradient.png", png(64, 48), 0),
    (b"images/hostile.svg", b'<svg xmlns="http://www.w3.org/2000/svg" onload="alert(1)">'
     b'<script>alert(2)</script><rect width="10" height="10"/></svg>', 1),
    (b"sounds/tone.wav", tone(), 1),
    (b"pages/evil.html", b"<html><script>alert(3)</script><h1>evil</h1></html>", 1),
    (b"big/noise.bin", BIG, 1),
    (b"broken/damaged.txt", b"x" * 100_000, 1, DAMAGED),
    (b"broken/late.txt", LATEGOOD + b"more", 1, LATE),
    (b"names/<img src=x onerror=alert(4)>.txt", b"markup in a name\n", 0),
    (b"names/repeated.txt", b"first\n", 0),
    (b"names/repeated.txt", b"second\n", 0),
    (b"../escape.txt", b"outside\n", 0),
]


@pytest.fixture(scope="session")
def sample(tmp_path_factory):
    path = tmp_path_factory.mktemp("serve") / "sample.pck"
    path.write_bytes(handmade(ENTRIES))
    return path


class Served:
    def __init__(self, process, url, archive):
        self.process = process
        self.pck = PCK
        self.archive = archive
        self.url = url  # http://127.0.0.1:PORT/TOKEN/
        hostport = url.split("/")[2]
        self.host, self.port = hostport.rsplit(":", 1)
        self.token = url.split("/")[3]


def serve(*archives):
    process = subprocess.Popen([PCK, "serve", *map(str, archives)], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    line = process.stdout.readline()
    assert line.startswith("pck serve: http://"), line + process.stderr.read()
    return Served(process, line.split()[-1], archives[0])


@pytest.fixture(scope="session")
def served(sample):
    server = serve(sample)
    yield server
    server.process.terminate()
    server.process.wait(timeout=10)


@pytest.fixture(scope="session")
def testreasons(sample):
    """What pck test says of each entry that fails: {path: reason}."""
    out = subprocess.run([PCK, "test", str(sample)], capture_output=True, text=True).stdout
    prefix = f"{sample}: "
    return dict(line[len(prefix):].split(": ", 1) for line in out.splitlines()
                if line.startswith(prefix) and ": " in line[len(prefix):])


@pytest.fixture(scope="session")
def damagedreason(testreasons):
    return testreasons["broken/damaged.txt"]
