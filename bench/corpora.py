"""The benchmark corpora, generated deterministically and packed as a PCK archive and a ZIP.

Each corpus yields its entries as (name, chunks); both archives are written in one pass, so the
content is produced once. Both deflate with zlib at the same level (raw deflate in the PCK
archive, ZIP_DEFLATED in the ZIP), or both store. Generated archives are cached: a corpus is
rebuilt only when its archives or its summary file are missing.
"""

import fcntl
import itertools
import json
import os
import random
import stat
import subprocess
import tarfile
import time
import zipfile

from pckwrite import DEFLATED, STORED, pckwriter

KIB = 1024
MIB = 1024 * KIB
CHUNK = MIB
ZIPDATE = (2024, 1, 1, 0, 0, 0)


def textpool(seed, size):
    """size bytes of text-like data: lines of words drawn with a skewed frequency."""
    rng = random.Random(seed)
    letters = "etaoinshrdlcumwfgypbvkjxqz"
    weights = [26 - i for i in range(26)]
    vocab = ["".join(rng.choices(letters, weights, k=rng.randint(1, 10))) for _ in range(8000)]
    cumulative = list(itertools.accumulate(1 / (rank + 1) for rank in range(len(vocab))))
    lines = []
    length = 0
    while length < size:
        words = rng.choices(vocab, cum_weights=cumulative, k=rng.randint(4, 16))
        line = " ".join(words) + rng.choice((".\n", ",\n", "\n", ";\n"))
        lines.append(line)
        length += len(line)
    return "".join(lines).encode("ascii")[:size]


class corpus:
    """Base: subclasses give names() and files() in the same order."""

    method = DEFLATED
    seed = 0

    def __init__(self, scale):
        self.scale = scale

    def names(self):
        return (name for name, _ in self.files())

    def files(self):
        raise NotImplementedError


class small(corpus):
    """100,000 files of 0 to 4 KiB in 320 directories; half text-like, half random."""

    seed = 1001

    def __init__(self, scale):
        super().__init__(scale)
        self.count = max(1, round(100_000 * scale))
        self.pool = None

    def layout(self):
        rng = random.Random(self.seed)
        leaves = [f"small/g{top:02d}/s{sub:02d}" for top in range(20) for sub in range(15)]
        for index in range(self.count):
            text = rng.random() < 0.5
            size = rng.randint(0, 4 * KIB)
            folder = leaves[index * len(leaves) // self.count]
            name = f"{folder}/f{index:06d}.{'txt' if text else 'bin'}"
            yield name, size, text, rng.getrandbits(32)

    def names(self):
        return (name for name, *_ in self.layout())

    def files(self):
        self.pool = self.pool or textpool(self.seed, 4 * MIB)
        for name, size, text, seed in self.layout():
            rng = random.Random(seed)
            if text:
                start = rng.randrange(len(self.pool) - size + 1)
                data = self.pool[start : start + size]
            else:
                data = rng.randbytes(size)
            yield name, (data,)


class large(corpus):
    """About 1 GiB in 5 files; each 1 MiB block is text-like or random, half and half."""

    seed = 2002
    sizes = (160, 192, 208, 224, 240)  # MiB, 1,024 in all

    def files(self):
        pool = textpool(self.seed, 8 * MIB)
        for index, mib in enumerate(self.sizes):
            size = max(1, round(mib * MIB * self.scale))
            yield f"large/part{index + 1}.dat", self.blocks(pool, size, self.seed + index)

    def names(self):
        return (f"large/part{index + 1}.dat" for index in range(len(self.sizes)))

    @staticmethod
    def blocks(pool, size, seed):
        rng = random.Random(seed)
        while size > 0:
            length = min(CHUNK, size)
            if rng.random() < 0.5:
                start = rng.randrange(len(pool) - length + 1)
                yield pool[start : start + length]
            else:
                yield rng.randbytes(length)
            size -= length


class incompressible(corpus):
    """512 MiB of random data in 128 files of 4 MiB, stored."""

    seed = 3003
    method = STORED

    def entries(self):
        return [f"random/d{index % 4}/f{index:03d}.bin" for index in range(128)]

    def names(self):
        return iter(self.entries())

    def files(self):
        size = max(1, round(4 * MIB * self.scale))
        for index, name in enumerate(self.entries()):
            yield name, self.random(size, self.seed * 1000 + index)

    @staticmethod
    def random(size, seed):
        rng = random.Random(seed)
        while size > 0:
            length = min(CHUNK, size)
            yield rng.randbytes(length)
            size -= length


class real(corpus):
    """This machine's /usr/include and /usr/share/doc: regular files only, symlinks skipped.
    Below scale 1 a fixed-seed sample of the files is taken."""

    seed = 4004
    roots = ("/usr/include", "/usr/share/doc")

    def __init__(self, scale):
        super().__init__(scale)
        self.paths = None

    def entries(self):
        if self.paths is None:
            found = []
            for root in self.roots:
                found.extend(self.walk(root))
            if self.scale < 1:
                rng = random.Random(self.seed)
                found = [path for path in found if rng.random() < self.scale]
            self.paths = found
        return self.paths

    @staticmethod
    def walk(root):
        for parent, dirs, files in os.walk(root):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(parent, name)
                try:
                    info = os.lstat(path)
                    path.encode("utf-8")
                except (OSError, UnicodeEncodeError):
                    continue
                if stat.S_ISREG(info.st_mode) and os.access(path, os.R_OK):
                    yield path

    def names(self):
        return (path.lstrip("/") for path in self.entries())

    def files(self):
        for path in self.entries():
            yield path.lstrip("/"), self.read(path)

    @staticmethod
    def read(path):
        with open(path, "rb") as file:
            while chunk := file.read(CHUNK):
                yield chunk


class huge(corpus):
    """2,000,000 empty files in 4,000 directories, stored."""

    method = STORED

    def __init__(self, scale):
        super().__init__(scale)
        self.count = max(1, round(2_000_000 * scale))
        self.folders = max(1, round(4_000 * scale))

    def names(self):
        for index in range(self.count):
            yield f"huge/d{index * self.folders // self.count:04d}/e{index:07d}"

    def files(self):
        return ((name, ()) for name in self.names())


class hostile(corpus):
    """200,000 empty files in one directory, in the order that McIlroy's adversary builds against
    the fix-up's quicksort, two of them sharing one name so that the quicksort itself runs."""

    method = STORED
    ordered = False

    def __init__(self, scale):
        super().__init__(scale)
        self.count = max(1000, round(200_000 * scale))
        self.cached = None

    def names(self):
        if self.cached is None:
            self.cached = hostilenames(self.count)
            if self.ordered:
                self.cached.sort()
        return iter(self.cached)

    def files(self):
        return ((name, ()) for name in self.names())


class hostilesorted(hostile):
    """The names of hostile in name order: what the same table costs when nothing is hostile."""

    ordered = True


def hostilenames(count):
    """The names in table order, from tests/support/makehostile.cpp, built here: the adversary
    runs count squared / 4 steps, far too many for Python. Kept in bench/work/ for the sorted
    twin and later runs."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    work = os.path.join(root, "bench", "work")
    kept = os.path.join(work, f"hostile-names-{count}.txt")
    if not os.path.exists(kept):
        program = os.path.join(work, "makehostile")
        sources = [os.path.join(root, "tests", "support", name)
                   for name in ("makehostile.cpp", "hostiletables.cpp")]
        os.makedirs(work, exist_ok=True)
        subprocess.run(["g++", "-O2", "-std=c++20", "-I", root, "-o", program] + sources,
                       check=True)
        with open(kept + ".tmp", "w") as file:
            subprocess.run([program, str(count)], check=True, stdout=file)
        os.replace(kept + ".tmp", kept)
    with open(kept) as file:
        return file.read().splitlines()


CORPORA = {kind.__name__: kind for kind in (small, large, incompressible, real, huge, hostile)}
# Run only when named: each run of each tool on huge creates 2,000,000 files.
OPTIN = ("huge",)
DEFAULT = [name for name in CORPORA if name not in OPTIN]


def zipinfo(name, method, level):
    info = zipfile.ZipInfo(name, ZIPDATE)
    info.external_attr = 0o644 << 16
    info.compress_type = zipfile.ZIP_DEFLATED if method == DEFLATED else zipfile.ZIP_STORED
    # The level's attribute was renamed in later Python versions.
    for attribute in ("compress_level", "_compresslevel"):
        if hasattr(info, attribute):
            setattr(info, attribute, level)
            break
    return info


def pack(source, pckpath, zippath, level):
    """Writes both archives in one pass; returns the entry count and the total content size."""
    count = 0
    total = [0]
    with pckwriter(pckpath, source.names(), level) as pck, zipfile.ZipFile(
        zippath, "w", allowZip64=True
    ) as archive:
        for name, chunks in source.files():
            with archive.open(zipinfo(name, source.method, level), "w") as member:
                pck.add(name, teed(chunks, member, total), source.method)
            count += 1
    return count, total[0]


def teed(chunks, member, total):
    """Yields the chunks after writing each one to the ZIP member as well, counting the bytes."""
    for chunk in chunks:
        member.write(chunk)
        total[0] += len(chunk)
        yield chunk


def prepare(name, directory, scale, level, kind=None):
    """Paths and summary of a corpus's archives (of kind, when given), generating them when not
    cached."""
    kind = kind or CORPORA[name]
    deflated = kind.method == DEFLATED
    key = f"{name}-x{scale:g}" + (f"-l{level}" if deflated else "")
    paths = {ext: os.path.join(directory, f"{key}.{ext}") for ext in ("pck", "zip", "json")}
    if all(os.path.exists(path) for path in paths.values()):
        with open(paths["json"]) as file:
            return json.load(file) | {"pck": paths["pck"], "zip": paths["zip"]}
    os.makedirs(directory, exist_ok=True)
    print(f"generating {name} (scale {scale:g})...", flush=True)
    began = time.monotonic()
    source = kind(scale)
    temporary = {ext: path + ".tmp" for ext, path in paths.items()}
    count, total = pack(source, temporary["pck"], temporary["zip"], level)
    summary = {
        "corpus": name,
        "scale": scale,
        "level": level if deflated else None,
        "method": "deflate" if deflated else "stored",
        "files": count,
        "bytes": total,
        "pckbytes": os.path.getsize(temporary["pck"]),
        "zipbytes": os.path.getsize(temporary["zip"]),
    }
    with open(temporary["json"], "w") as file:
        json.dump(summary, file, indent=2)
    for ext in ("pck", "zip", "json"):
        os.replace(temporary[ext], paths[ext])
    print(f"  {count} files, {total} bytes, {time.monotonic() - began:.1f} s", flush=True)
    return summary | {"pck": paths["pck"], "zip": paths["zip"]}


def tarball(archive, level):
    """Path of a .tar.gz of the corpus whose archives prepare gave, generated from its ZIP twin
    when missing: the same files in the same order, gzip at level (the level tar -czf uses by
    default is 6). A lock file keeps two kits from writing it at once."""
    path = archive["zip"][: -len(".zip")]
    path = (path if archive["level"] is not None else f"{path}-l{level}") + ".tar.gz"
    if os.path.exists(path):
        return path
    with open(path + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(path):
            print(f"generating {os.path.basename(path)}...", flush=True)
            began = time.monotonic()
            temporary = f"{path}.tmp{os.getpid()}"
            totar(archive["zip"], temporary, level)
            os.replace(temporary, path)
            print(f"  {os.path.getsize(path)} bytes, {time.monotonic() - began:.1f} s", flush=True)
    return path


def totar(zippath, tarpath, level):
    """Copies every member of the ZIP into a gzip-compressed tar archive, in the ZIP's order."""
    stamp = time.mktime(ZIPDATE + (0, 0, -1))
    with zipfile.ZipFile(zippath) as source, tarfile.open(
        tarpath, "w:gz", compresslevel=level, format=tarfile.GNU_FORMAT
    ) as out:
        for member in source.infolist():
            info = tarfile.TarInfo(member.filename)
            info.size = member.file_size
            info.mode = 0o644
            info.mtime = stamp
            with source.open(member) as data:
                out.addfile(info, data)
