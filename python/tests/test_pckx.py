"""pckx against pck itself and against hostile archives: calls and their errors, round trips on
random trees, extraction that stays inside its target, and one archive read on several threads."""

import io
import os
import struct
import subprocess
import sys
import threading
import zlib

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import pckx

PCK = os.environ.get("PCK", "pck")


def handmade(entries):
    """An archive in the 20-byte layout with the table given: (name bytes, data, method, and
    optionally the size in the table and the stored bytes). Damaged and hostile tables cannot
    come from a writer."""
    header = b"PCKF" + bytes(128) + struct.pack("<i", len(entries))
    tablesize = sum(20 + len(name) for name, *_ in entries)
    position = len(header) + tablesize
    table, data = b"", b""
    for name, payload, method, *override in entries:
        stored = zlib.compress(payload)[2:-4] if method == 1 else payload
        size = len(payload)
        if override:
            size, stored = override
        storedsize = len(stored)
        table += struct.pack("<iiiii", storedsize, size, position + len(data), len(name), method)
        table += name
        data += stored
    return header + table + data


def tree(root):
    """Every file below root: {relative path: bytes}."""
    found = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as file:
                found[os.path.relpath(path, root)] = file.read()
    return found


def maketree(root, files):
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as file:
            file.write(data)


@pytest.fixture
def sample(tmp_path):
    files = {"a/x.txt": b"hello\n" * 1000, "b.bin": os.urandom(70000), "c/d/e": b""}
    maketree(tmp_path / "src", files)
    archive = tmp_path / "s.pck"
    pckx.create(archive, ".", base=tmp_path / "src")
    return archive, files


def test_reading_calls(sample):
    archive, files = sample
    with pckx.open(archive) as pck:
        assert pck.namelist() == sorted(files)
        assert [info.name for info in pck] == [info.name for info in pck.infolist()]
        info = pck.getinfo("a/x.txt")
        assert (info.size, info.method, info.encoding) == (6000, "deflate", "utf-8")
        assert info.stored_size < info.size
        assert {name: pck.read(name) for name in files} == files
        assert pck.read(info) == files["a/x.txt"]
        with pck.open("b.bin") as stream:
            assert isinstance(stream, io.RawIOBase) and stream.seekable()
            stream.seek(-10, io.SEEK_END)
            assert stream.read() == files["b.bin"][-10:]
            stream.seek(5)
            buffer = bytearray(7)
            assert stream.readinto(buffer) == 7 and bytes(buffer) == files["b.bin"][5:12]
        assert pck.test() == [] and pck.testzip() is None
    with open(archive, "rb") as file:
        assert pckx.open(file).read("c/d/e") == b""


@pytest.mark.parametrize("call, raised, text", [
    (lambda pck: pck.read("missing"), KeyError, "missing"),
    (lambda pck: pck.open("a/x.txt", "w"), ValueError, "reading only"),
    (lambda pck: pck.extract("missing", "."), KeyError, "missing"),
])
def test_reading_call_errors(sample, call, raised, text):
    with pckx.open(sample[0]) as pck:
        with pytest.raises(raised, match=text):
            call(pck)
    with pytest.raises(ValueError, match="closed"):
        pck.read("a/x.txt")


@pytest.mark.parametrize("contents, raised, text", [
    (b"", pckx.BadArchive, "not a PCK archive"),
    (b"not an archive at all" * 10, pckx.BadArchive, ""),
    (handmade([(b"a", b"x" * 100, 1)])[:-20], pckx.BadArchive, ""),
])
def test_open_errors(tmp_path, contents, raised, text):
    path = tmp_path / "bad.pck"
    path.write_bytes(contents)
    with pytest.raises(raised, match=text):
        pckx.open(path)


def test_missing_file():
    with pytest.raises(FileNotFoundError):
        pckx.open("/nonexistent/x.pck")


@pytest.mark.parametrize("entry, raised, text", [
    ((b"d", b"", 1, 4000, b"\xff" * 6), pckx.DataError, "invalid block type"),  # zlib's text
    ((b"t", b"", 0, 8, b"data"), pckx.TruncatedError, "truncated"),
    ((b"n", b"", 0, -1, b"data"), pckx.BadArchive, "negative"),
])
def test_entry_errors(tmp_path, entry, raised, text):
    pck = pckx.open(io.BytesIO(handmade([entry])))
    with pytest.raises(raised, match=text):
        pck.read(entry[0].decode())
    failures = pck.test()
    assert [info.name for info, _ in failures] == [entry[0].decode()]
    assert failures[0][1]
    with pytest.raises(pckx.ExtractError) as caught:
        pck.extractall(tmp_path / "out")
    assert caught.value.failures[0][0] == entry[0].decode()
    assert not (tmp_path / "out" / entry[0].decode()).exists()  # no half file
    assert os.listdir(tmp_path / "out") == []  # nor a temporary one


@pytest.mark.parametrize("items, text", [
    ([("a", b"1"), ("a", b"2")], "name given twice"),
    ([("", b"1")], "empty"),
    ([("x" * 1001, b"1")], "at most 254 bytes"),
])
def test_writer_refusals(tmp_path, items, text):
    path = tmp_path / "w.pck"
    with pytest.raises(pckx.RefusedError, match=text) as caught:
        with pckx.writer(path) as out:
            for name, data in items:
                out.write(name, data)
    assert caught.value.refusals
    assert not path.exists() and os.listdir(tmp_path) == []


@pytest.mark.parametrize("options", [{"level": 10}, {"layout": 16}])
def test_option_errors(tmp_path, options):
    with pytest.raises(ValueError):
        pckx.writer(tmp_path / "w.pck", **options)
    with pytest.raises(ValueError):
        pckx.create(tmp_path / "w.pck", ".", **options)


names = st.text(alphabet="abcXY_é", min_size=1, max_size=6)
trees = st.dictionaries(st.lists(names, min_size=1, max_size=3).map("/".join),
                        st.binary(max_size=3000) | st.just(b"abc" * 5000), min_size=1, max_size=6)


def consistent(files):
    """No name that is also another's directory."""
    return not any(other.startswith(name + "/") for name in files for other in files)


# Derandomized, so that every run of the suite tries the same trees; health checks that depend on
# how busy the machine is are off.
@settings(max_examples=15, deadline=None, derandomize=True,
          suppress_health_check=list(HealthCheck))
@given(files=trees.filter(consistent), level=st.sampled_from([0, 1, 6, 9]),
       layout=st.sampled_from([20, 12]))
def test_round_trips_with_pck(tmp_path_factory, files, level, layout):
    work = tmp_path_factory.mktemp("trip")
    (work / "src").mkdir()
    maketree(work / "src", files)
    ours, theirs = work / "ours.pck", work / "theirs.pck"
    made = subprocess.run([PCK, "create", "-q", "-C", str(work / "src"), f"--level={level}",
                           f"--layout={layout}", str(theirs), "."], capture_output=True)
    if made.returncode != 0:  # pck refuses: so does pckx, and writes nothing
        with pytest.raises(pckx.RefusedError):
            pckx.create(ours, ".", level=level, layout=layout, base=work / "src")
        assert not ours.exists()
        return
    written = pckx.create(ours, ".", level=level, layout=layout, base=work / "src")
    assert written == sorted(files, key=lambda name: name.encode())
    assert ours.read_bytes() == theirs.read_bytes()  # the same bytes as pck create
    with pckx.writer(work / "writer.pck", level=level, layout=layout) as out:
        for name, data in reversed(list(files.items())):
            out.write(name, data)
    assert (work / "writer.pck").read_bytes() == ours.read_bytes()
    subprocess.run([PCK, "extract", "-q", "-C", str(work / "byck"), str(ours)], check=True)
    assert tree(work / "byck") == files
    with pckx.open(theirs) as pck:
        pck.extractall(work / "byus")
        assert {name: pck.read(name) for name in files} == files
    assert tree(work / "byus") == files


def test_hostile_names_stay_inside(tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    target = tmp_path / "target"
    target.mkdir()
    (target / "link").symlink_to(outside)
    (target / "filelink").symlink_to(outside / "victim")
    data = handmade([
        (b"../escape", b"1", 0), (b"a/../../escape", b"2", 0), (b"/abs", b"3", 0),
        (b"link/through", b"4", 0), (b"filelink", b"5", 0), (b"fine", b"6", 0),
        (b"fine", b"7", 0), (b"a/./b", b"8", 0), (b"x" * 300, b"9", 0),
        (b"../caf\xe9", b"10", 0),  # a name that is no UTF-8, reported as it stands
    ])
    with pckx.open(io.BytesIO(data)) as pck:
        with pytest.raises(pckx.ExtractError) as caught:
            pck.extractall(target)
    failed = dict(caught.value.failures)
    assert sorted(failed) == sorted(["../escape", "a/../../escape", "/abs", "link/through",
                                     "fine", "a/./b", "x" * 300, "../café"])
    assert "link" in failed["link/through"] and "repeated" in failed["fine"]
    assert os.listdir(outside) == []
    assert not (tmp_path / "escape").exists()
    assert (target / "fine").read_bytes() == b"6"
    # A link at a file's own name is replaced by the file, never written through.
    assert not (target / "filelink").is_symlink() and (target / "filelink").read_bytes() == b"5"


def test_threads_read_one_archive(sample):
    archive, files = sample
    with pckx.open(archive) as pck:
        results, errors = [], []

        def readall():
            try:
                for _ in range(20):
                    results.append({name: pck.read(name) for name in files})
            except Exception as error:  # reported below
                errors.append(error)

        threads = [threading.Thread(target=readall) for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert errors == [] and len(results) == 80 and all(r == files for r in results)


def test_command_line(sample, tmp_path):
    archive, files = sample
    run = [sys.executable, "-m", "pckx"]
    listed = subprocess.run(run + ["list", str(archive)], capture_output=True, text=True,
                            check=True)
    assert listed.stdout.split() == sorted(files)
    subprocess.run(run + ["extract", "-C", str(tmp_path / "cli"), str(archive)], check=True)
    assert tree(tmp_path / "cli") == files
    bad = subprocess.run(run + ["list", str(tmp_path / "none.pck")], capture_output=True)
    assert bad.returncode == 2 and b"none.pck" in bad.stderr
