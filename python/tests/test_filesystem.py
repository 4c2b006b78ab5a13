"""pckx as the fsspec file system "pck": its tree against fsspec's own zip file system on the same
files, ranges, seeks, chained URLs (locally, through pandas, and over HTTP by ranges only), and
the errors of damaged entries, writes and misbehaving servers."""

import io
import os
import zipfile

import fsspec
import pandas
import pytest
from fsspec.registry import known_implementations

import pckx
from pckx.filesystem import PckFileSystem
from test_pckx import handmade, maketree

FILES = {
    "tables/items.csv": b"name,price\nsword,10\nshield,7\n",
    "textures/sky.dds": os.urandom(3000),
    "textures/deep/ground.dds": bytes(range(256)) * 5000,
    "docs/readme.txt": b"read me\n" * 20000,
    "top.txt": b"",
}


@pytest.fixture(scope="module")
def archives(tmp_path_factory):
    """The same files as a PCK archive and as a zip archive: (pck path, zip path)."""
    root = tmp_path_factory.mktemp("fs")
    maketree(root / "src", FILES)
    pck = root / "game.pck"
    pckx.create(pck, ".", base=root / "src")
    zipped = root / "game.zip"
    with zipfile.ZipFile(zipped, "w", zipfile.ZIP_DEFLATED) as out:
        for name, data in sorted(FILES.items()):
            out.writestr(name, data)
    return str(pck), str(zipped)


def test_protocol_comes_from_the_entry_point():
    # Nothing registers "pck" by code: fsspec found it in the installed metadata.
    assert known_implementations["pck"]["class"].replace(":", ".") == \
        "pckx.filesystem.PckFileSystem"
    assert fsspec.get_filesystem_class("pck") is PckFileSystem


def shape(result):
    """A call's result with only what both file systems give: details cut to name, size, type,
    and listings in name order (the zip file system lists directories in the order of a set,
    which changes with the hash seed; ours lists them in name order)."""
    if isinstance(result, dict):
        if {"name", "type"} <= result.keys():
            return {key: result[key] for key in ("name", "size", "type")}
        return {key: shape(value) for key, value in result.items()}
    if isinstance(result, (list, tuple)):
        items = [shape(item) for item in result]
        if all(isinstance(item, str) for item in items):
            return sorted(items)
        if all(isinstance(item, dict) and "name" in item for item in items):
            return sorted(items, key=lambda item: item["name"])
        return items
    return result


@pytest.mark.parametrize("call", [
    lambda fs: fs.ls(""),
    lambda fs: fs.ls("textures"),
    lambda fs: fs.ls("textures/", detail=True),
    lambda fs: fs.ls("textures/deep", detail=True),
    lambda fs: fs.info("textures"),
    lambda fs: fs.info("textures/sky.dds"),
    lambda fs: fs.find(""),
    lambda fs: fs.find("textures", withdirs=True, detail=True),
    lambda fs: fs.find("", maxdepth=1),
    lambda fs: fs.glob("**/*.dds"),
    lambda fs: fs.glob("textures/*"),
    lambda fs: fs.glob("*.txt"),
    lambda fs: sorted(fs.walk("")),
    lambda fs: sorted(fs.walk("textures", maxdepth=1)),
    lambda fs: [fs.exists(p) for p in ("docs", "docs/", "docs/readme.txt", "nope", "")],
    lambda fs: [fs.isdir(p) for p in ("docs", "docs/readme.txt", "textures/deep")],
    lambda fs: fs.du("textures"),
    lambda fs: fs.cat("textures/deep/*"),
])
def test_tree_as_the_zip_file_system_has_it(archives, call):
    pck, zipped = archives
    ours = fsspec.filesystem("pck", fo=pck)
    theirs = fsspec.filesystem("zip", fo=zipped)
    assert shape(call(ours)) == shape(call(theirs))


@pytest.mark.parametrize("call", [
    lambda fs: fs.info("nope"),
    lambda fs: fs.cat_file("nope"),
    lambda fs: fs.ls("nope/"),
])
def test_missing_names(archives, call):
    fs = fsspec.filesystem("pck", fo=archives[0])
    with pytest.raises(FileNotFoundError):
        result = call(fs)
        if result == []:  # fsspec's archive ls gives an empty list for a missing directory
            raise FileNotFoundError


def test_details(archives):
    fs = fsspec.filesystem("pck", fo=archives[0])
    with pckx.open(archives[0]) as archive:
        for name in FILES:
            entry = archive.getinfo(name)
            assert fs.info(name) == {"name": name, "size": entry.size, "type": "file",
                                     "stored_size": entry.stored_size, "method": entry.method}
    detailed = {info["name"]: info for info in fs.ls("textures/deep", detail=True)}
    assert detailed["textures/deep/ground.dds"]["method"] == "deflate"


RANGES = [(None, None), (0, 10), (5, None), (None, 7), (-100, None), (-100, -50), (10, 5),
          (0, 10**9), (10**9, None), (1_000_000, 1_000_100), (1279, 1281)]


@pytest.mark.parametrize("name", ["textures/deep/ground.dds", "textures/sky.dds", "top.txt"])
def test_cat_file_ranges(archives, name):
    fs = fsspec.filesystem("pck", fo=archives[0])
    data = FILES[name]
    for start, end in RANGES:
        assert fs.cat_file(name, start=start, end=end) == data[start:end], (start, end)


def test_open_reads_and_seeks(archives):
    fs = fsspec.filesystem("pck", fo=archives[0])
    data = FILES["textures/deep/ground.dds"]
    with fs.open("textures/deep/ground.dds", block_size=4096) as file:
        assert file.seekable() and file.size == len(data)
        assert file.read() == data
        for position in (len(data) - 10, 3, 700_000, 0, 1_000_000):
            file.seek(position)
            assert file.read(100) == data[position:position + 100]
        file.seek(-5, io.SEEK_END)
        assert file.read() == data[-5:]
    with fsspec.open(f"pck://docs/readme.txt::{archives[0]}", "rt") as text:
        assert text.readline() == "read me\n"


def test_pandas_reads_a_chained_url(archives):
    frame = pandas.read_csv(f"pck://tables/items.csv::{archives[0]}")
    assert frame.to_dict("list") == {"name": ["sword", "shield"], "price": [10, 7]}


def test_file_object(archives):
    with open(archives[0], "rb") as file:
        fs = PckFileSystem(fo=file, skip_instance_cache=True)
        assert fs.cat("tables/items.csv") == FILES["tables/items.csv"]


@pytest.mark.parametrize("call", [
    lambda fs: fs.open("new.txt", "wb"),
    lambda fs: fs.pipe_file("new.txt", b"x"),
    lambda fs: fs.rm("top.txt"),
    lambda fs: fs.mkdir("more"),
    lambda fs: fs.touch("top.txt"),
    lambda fs: fs.mv("top.txt", "moved.txt"),
])
def test_writes_are_refused(archives, call):
    fs = fsspec.filesystem("pck", fo=archives[0])
    with pytest.raises(io.UnsupportedOperation, match="read-only"):
        call(fs)
    with pytest.raises(ValueError, match="read-only"):
        PckFileSystem(fo=archives[0], mode="w", skip_instance_cache=True)


@pytest.fixture(scope="module")
def damaged(tmp_path_factory):
    """An archive whose "bad.csv" holds deflate data that stop being deflate halfway."""
    good = b"a,b\n" + b"1,2\n" * 5000
    stored = bytearray(__import__("zlib").compress(good)[2:-4])
    stored[len(stored) // 2:] = b"\xff" * (len(stored) - len(stored) // 2)
    path = tmp_path_factory.mktemp("damaged") / "damaged.pck"
    path.write_bytes(handmade([(b"bad.csv", good, 1, len(good), bytes(stored))]))
    return str(path)


@pytest.mark.parametrize("call", [
    lambda fs, url: fs.cat("bad.csv"),
    lambda fs, url: fs.cat_file("bad.csv", start=15000, end=16000),
    lambda fs, url: fs.open("bad.csv").read(),
    lambda fs, url: pandas.read_csv(url),
])
def test_damaged_entry_raises(damaged, call):
    fs = fsspec.filesystem("pck", fo=damaged)
    with pytest.raises(pckx.DataError):
        call(fs, f"pck://bad.csv::{damaged}")


# Over HTTP.

def manyentries():
    """An archive of 200 entries of 20 KB each, half of them deflated."""
    return {f"d{index % 7}/e{index:03}.bin": (os.urandom(20000) if index % 2 else
                                               bytes([index]) * 20000) for index in range(200)}


@pytest.fixture(scope="module")
def remote(tmp_path_factory):
    root = tmp_path_factory.mktemp("remote")
    files = manyentries()
    maketree(root / "src", files)
    pckx.create(root / "many.pck", ".", base=root / "src")
    return (root / "many.pck").read_bytes(), files


def test_http_reads_only_the_ranges_needed(http_server, remote):
    served, base = http_server
    data, files = remote
    served.put("/many.pck", data)
    url = f"{base}/many.pck"
    fs = fsspec.filesystem("pck", fo=url, target_protocol="http", skip_instance_cache=True)
    table = served.sent
    with pckx.open(io.BytesIO(data)) as archive:
        assert table < archive.infolist()[0].offset + 64 * 1024
        wanted = sorted(files)[::40]
        for name in wanted:
            assert fs.cat(name) == files[name]
        stored = sum(archive.getinfo(name).stored_size for name in wanted)
    assert served.sent - table <= stored
    with fsspec.open(f"pck://{wanted[0]}::{url}") as file:
        assert file.read() == files[wanted[0]]
    assert served.sent < len(data) // 4


@pytest.mark.parametrize("mode", ["drop", "short", "ignore", "change"])
def test_http_misbehaving_server_names_the_archive(http_server, remote, mode):
    served, base = http_server
    data, files = remote
    served.put("/m.pck", data)
    url = f"{base}/m.pck"
    fs = fsspec.filesystem("pck", fo=url, target_protocol="http", skip_instance_cache=True)
    if mode == "change":
        served.put("/m.pck", data[:-1] + b"!")
    else:
        served.mode = mode
    for name in sorted(files)[-2:]:  # a deflated entry and a stored one, past the table's block
        with pytest.raises(pckx.Error, match=f"{url}: "):
            fs.cat(name)


def test_directories_listed_in_name_order(archives):
    ours = fsspec.filesystem("pck", fo=archives[0])
    for _, dirs, _ in ours.walk(""):
        assert dirs == sorted(dirs)
    assert [info["name"] for info in ours.ls("", detail=True) if info["type"] == "directory"] \
        == sorted(info["name"] for info in ours.ls("", detail=True) if info["type"] == "directory")


def test_http_long_entry_costs_few_requests(http_server, tmp_path):
    # Read in order, an entry's stored bytes are asked for in blocks that grow with the run, so
    # that a long entry takes tens of requests rather than one per 16 KiB, and little more than
    # its stored bytes.
    served, base = http_server
    files = {"long.txt": os.urandom(3 << 20).hex().encode()}
    maketree(tmp_path / "src", files)
    pckx.create(tmp_path / "long.pck", ".", base=tmp_path / "src")
    data = (tmp_path / "long.pck").read_bytes()
    served.put("/long.pck", data)
    url = f"{base}/long.pck"
    for read in (lambda fs: fs.cat("long.txt"), lambda fs: fs.open("long.txt").read()):
        fs = fsspec.filesystem("pck", fo=url, target_protocol="http", skip_instance_cache=True)
        before, asked = served.sent, len(served.requests)
        assert read(fs) == files["long.txt"]
        with pckx.open(io.BytesIO(data)) as archive:
            stored = archive.getinfo("long.txt").stored_size
        assert stored < len(files["long.txt"])
        assert served.sent - before <= stored * 1.08
        assert len(served.requests) - asked <= 100


def test_fo_url_and_reopening_after_close(archives):
    # A URL in fo names its file system; a closed file system is not handed out again.
    with open(archives[0], "rb") as file:
        fsspec.filesystem("memory").pipe_file("/urlfo/game.pck", file.read())
    try:
        fs = fsspec.filesystem("pck", fo="memory://urlfo/game.pck")
        assert fs.cat("tables/items.csv") == FILES["tables/items.csv"]
        fs.close()
        again = fsspec.filesystem("pck", fo="memory://urlfo/game.pck")
        assert again is not fs
        assert again.cat("tables/items.csv") == FILES["tables/items.csv"]
    finally:
        fsspec.filesystem("memory").rm("/urlfo", recursive=True)
