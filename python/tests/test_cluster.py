"""Archives moved between processes: pickled by path and options, opened again on the other side,
and the README's Dask example run on a local cluster of two worker processes."""

import io
import os
import pickle
import re
import subprocess
import sys

import fsspec
import pytest

import pckx
from test_pckx import handmade, maketree, tree

README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")


@pytest.fixture
def archive(tmp_path):
    path = tmp_path / "a.pck"
    path.write_bytes(handmade([("\u30c6.txt".encode("cp932"), b"kana", 1), (b"b", b"bb", 0)]))
    return path


def test_archive_pickles_by_path_and_options(archive):
    with pckx.open(archive, name_encoding="cp932") as opened:
        again = pickle.loads(pickle.dumps(opened))
        assert again.namelist() == opened.namelist() == ["\u30c6.txt", "b"]
        assert again.read("\u30c6.txt") == b"kana"
        assert again.name_encoding == "cp932"
    with pytest.raises(ValueError, match="closed"):
        pickle.dumps(opened)
    with pytest.raises(TypeError, match="file object"):
        pickle.dumps(pckx.open(io.BytesIO(archive.read_bytes())))


def test_file_system_pickles(archive):
    fs = fsspec.filesystem("pck", fo=str(archive), name_encoding="cp932")
    again = pickle.loads(pickle.dumps(fs))
    assert again.cat("\u30c6.txt") == b"kana"


def readme_example():
    text = open(README, encoding="utf-8").read()
    blocks = re.findall(r"```python\n(.*?)```", text, re.S)
    return next(block for block in blocks if "LocalCluster" in block)


def test_readme_dask_example(tmp_path):
    files = {"x/a.txt": b"a" * 5000, "b.bin": os.urandom(3000)}
    maketree(tmp_path / "src", files)
    (tmp_path / "archives").mkdir()
    for index in range(3):
        pckx.create(tmp_path / "archives" / f"good{index}.pck", ".", base=tmp_path / "src")
    good = b"1,2\n" * 500
    broken = bytearray(__import__("zlib").compress(good)[2:-4])
    broken[len(broken) // 2:] = bytes(len(broken) - len(broken) // 2)
    (tmp_path / "archives" / "broken.pck").write_bytes(
        handmade([(b"t.csv", good, 1, len(good), bytes(broken))]))
    (tmp_path / "example.py").write_text(readme_example())
    run = subprocess.run([sys.executable, "example.py"], cwd=tmp_path, capture_output=True,
                         text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    lines = sorted(run.stdout.splitlines())
    assert lines[0].startswith("archives/broken.pck [('t.csv', ")
    assert lines[1:] == [f"archives/good{index}.pck ok" for index in range(3)]
    for index in range(3):
        assert tree(tmp_path / "out" / f"good{index}.pck") == files
    assert not (tmp_path / "out" / "broken.pck").exists()
