"""Names that are not UTF-8: decoded from the encoding the archive is opened with, as pck
--name-encoding decodes them, through pckx.open and the fsspec file system alike."""

import os
import subprocess

import fsspec
import pytest

import pckx
from test_pckx import handmade

PCK = os.environ.get("PCK", "pck")
KANA = "\u30c6\u30b9\u30c8.txt"  # stored in CP932
NAMES = [KANA.encode("cp932"), "caf\u00e9.txt".encode("cp1252"), "\u00fcber.txt".encode()]


@pytest.fixture
def legacy(tmp_path):
    path = tmp_path / "legacy.pck"
    path.write_bytes(handmade([(name, name * 3, 1) for name in NAMES]))
    return path


# (name_encoding, the names as read, their encodings, which names fail in the encoding)
CASES = [
    (None, ["\u0192e\u0192X\u0192g.txt", "caf\u00e9.txt", "\u00fcber.txt"],
     ["windows-1252", "windows-1252", "utf-8"], [False, False, False]),
    ("cp932", [KANA, "caf\u00e9.txt", "\u00fcber.txt"],
     ["cp932", "windows-1252", "utf-8"], [False, True, False]),
    ("CP1251", ["\u0453e\u0453X\u0453g.txt", "caf\u0439.txt", "\u00fcber.txt"],
     ["cp1251"] * 2 + ["utf-8"], [False, False, False]),
]


@pytest.mark.parametrize("encoding, names, encodings, failing", CASES)
def test_names_decoded(legacy, encoding, names, encodings, failing):
    with pckx.open(legacy, name_encoding=encoding) as archive:
        assert archive.namelist() == names
        assert [info.encoding for info in archive] == encodings
        assert [bool(info.name_error) for info in archive] == failing
        assert [archive.read(name) for name in names] == [name * 3 for name in NAMES]
    fs = fsspec.filesystem("pck", fo=str(legacy), name_encoding=encoding)
    assert fs.ls("") == sorted(names)
    assert fs.cat(names[0]) == NAMES[0] * 3
    if encoding:  # pck decodes them the same
        listed = subprocess.run([PCK, "list", "--name-encoding", encoding, str(legacy)],
                                capture_output=True, check=True).stdout.decode()
        assert all(name in listed for name, bad in zip(names, failing) if not bad)


def test_unknown_encoding(legacy):
    with pytest.raises(pckx.BadArchive):
        pckx.open(legacy, name_encoding="no-such-encoding")
    with pytest.raises(pckx.BadArchive, match="legacy.pck"):
        fsspec.filesystem("pck", fo=str(legacy), name_encoding="no-such-encoding")
