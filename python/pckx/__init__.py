"""Read, extract, test and write PCK archives.

    import pckx

    with pckx.open("game.pck") as archive:
        for entry in archive:                  # the entry table, in table order
            print(entry.name, entry.size, entry.method)
        data = archive.read("textures/sky.dds")
        with archive.open("sounds/intro.ogg") as stream:   # readable, seekable
            header = stream.read(16)
        archive.extractall("out")              # nothing outside "out"; raises ExtractError
        failures = archive.test()              # [(entry, reason), ...]

    archive.extractall("out", progress=lambda p: print(p.bytes_done, "of", p.bytes_total))
    pckx.create("patch.pck", ".", base="build/out")   # as pck create -C build/out
    with pckx.writer("mod.pck") as out:
        out.write("scripts/init.lua", b"print('hi')")
        out.write("textures/a.dds", "work/a.dds")              # a file's path

Threads: one archive may be read from any number of threads at once; each call that reads,
inflates, deflates or writes releases the GIL. A stream belongs to one thread at a time (it
serialises calls made on it from several).

Errors: every error is a pckx.Error: BadArchive (no PCK archive, or a table that cannot be
read), DataError (damaged data, with zlib's message), TruncatedError (data that end early),
UnsupportedMethod, ReadError (also an OSError), ExtractError (entries not extracted, with the
reasons), RefusedError (an archive not written, with the names in the way), Cancelled (stopped by a
progress callback). Files that cannot be opened or written raise OSError.

Progress: extractall, test, create and the writer take progress=callable, called with a Progress
(entries_done, entries_total, bytes_done, bytes_total) once at the start, then at most about five
times a second as entries and bytes are done, and once at the end with the counts complete. It
runs on the calling thread. Returning False stops the work and raises Cancelled; an exception it
raises stops the work and goes on unchanged; Ctrl-C stops it too (KeyboardInterrupt). A stop
leaves what pck leaves when a signal ends it: every file extracted whole stays, none stands half
written under its name, no temporary file is left, and an archive being written never takes its
name (the one there keeps its bytes).
"""

import io
import os
import warnings
from dataclasses import dataclass
from typing import Callable, Iterator, List, NamedTuple, Optional, Sequence, Tuple, Union

from . import _pckx
from ._pckx import (BadArchive, Cancelled, DataError, Error, ReadError, RefusedError,
                    TruncatedError, UnsupportedMethod)

__all__ = [
    "open", "create", "writer", "PckArchive", "PckWriter", "EntryInfo", "EntryStream",
    "Error", "BadArchive", "DataError", "TruncatedError", "UnsupportedMethod", "ReadError",
    "RefusedError", "ExtractError", "Cancelled", "Progress",
]


class Progress(NamedTuple):
    """The counts given to a progress callback: entries (files) and bytes of their data, done so
    far and in all. Bytes are the entries' own (as extracted), not their compressed size."""
    entries_done: int
    entries_total: int
    bytes_done: int
    bytes_total: int


ProgressCallback = Callable[[Progress], Optional[bool]]


def _told(progress: Optional[ProgressCallback]):
    """What the compiled part calls with the four counts: True to go on."""
    if progress is None:
        return None
    if not callable(progress):
        raise TypeError("progress must be callable")
    return lambda *counts: progress(Progress(*counts)) is not False


class ExtractError(Error):
    """Entries that were not extracted; .failures lists (path below the target, reason).

    Everything else was extracted: a failing entry never stops the others."""

    def __init__(self, failures):
        self.failures = list(failures)
        shown = "; ".join(f"{path}: {reason}" for path, reason in self.failures[:5])
        more = f" (and {len(self.failures) - 5} more)" if len(self.failures) > 5 else ""
        super().__init__(f"{len(self.failures)} not extracted: {shown}{more}")


@dataclass(frozen=True)
class EntryInfo:
    """One entry of the table, as the archive holds it.

    name: the name decoded to text (from UTF-8, or from Windows-1252 when the stored bytes are not
    UTF-8; see encoding); rawname: the stored bytes; size: bytes reading gives (negative in a
    damaged table); stored_size: bytes the data occupy in the archive; method: "stored",
    "deflate" or "unsupported"; method_code: the table's method field; index: place in the table.
    """
    index: int
    name: str
    rawname: bytes
    encoding: str
    size: int
    stored_size: int
    offset: int
    method: str
    method_code: int
    name_error: str = ""

    @property
    def filename(self) -> str:
        """The name, as zipfile's ZipInfo calls it."""
        return self.name

    @property
    def file_size(self) -> int:
        return self.size

    @property
    def compress_size(self) -> int:
        return self.stored_size


Member = Union[str, EntryInfo]


class EntryStream(io.RawIOBase):
    """One entry's data: readable and seekable. readinto fills the caller's buffer directly."""

    def __init__(self, reader, info: EntryInfo):
        super().__init__()
        self._reader = reader
        self.info = info
        self.name = info.name

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return True

    def readinto(self, buffer) -> int:
        self._checkopen()
        with memoryview(buffer) as view:
            return self._reader.readinto(view.cast("B"))

    def readall(self) -> bytes:
        self._checkopen()
        left = self._reader.size - self._reader.tell()
        data = bytearray(max(left, 0))
        got = self._reader.readinto(data) if left > 0 else 0
        if got < left:
            raise TruncatedError(f"truncated: {self._reader.tell()} of {self._reader.size} bytes")
        return bytes(data)

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        self._checkopen()
        base = {io.SEEK_SET: 0, io.SEEK_CUR: self._reader.tell(), io.SEEK_END: self._reader.size}
        if whence not in base:
            raise ValueError(f"invalid whence ({whence})")
        position = base[whence] + offset
        if position < 0:
            raise ValueError(f"negative seek position {position}")
        return self._reader.seek(position)

    def tell(self) -> int:
        self._checkopen()
        return self._reader.tell()

    @property
    def size(self) -> int:
        return self._reader.size

    def close(self) -> None:
        self._reader = None if self.closed else self._reader
        super().close()

    def _checkopen(self):
        if self.closed:
            raise ValueError("I/O operation on closed stream")


class PckArchive:
    """An open PCK archive: its entry table, and its entries read, extracted or tested.

    Names are looked up exactly (case-sensitive); where a name is repeated in the table, the
    first entry of that name is meant, as extraction writes it. An EntryInfo names its entry
    exactly.
    """

    def __init__(self, archive, filename: Optional[str], name_encoding: Optional[str] = None,
                 frompath: bool = False):
        self._archive = archive
        self.filename = filename
        self.name_encoding = name_encoding
        self._frompath = frompath
        self._infos = [EntryInfo(*row) for row in archive.entries()]

    # The table.
    def infolist(self) -> List[EntryInfo]:
        """Every entry, in table order, repeated and unsafe names included."""
        return list(self._infos)

    def namelist(self) -> List[str]:
        """Every entry's name, in table order."""
        return [info.name for info in self._infos]

    def getinfo(self, name: str) -> EntryInfo:
        """The first entry of that name; KeyError when there is none."""
        return self._infos[self._index(name)]

    def __iter__(self) -> Iterator[EntryInfo]:
        return iter(self._infos)

    def __len__(self) -> int:
        return len(self._infos)

    def __contains__(self, name: object) -> bool:
        return isinstance(name, str) and self._live().find(name) is not None

    @property
    def layout(self) -> int:
        """Bytes per entry's fixed part: 20, or 12 in the layout where every entry is stored."""
        return self._live().layout

    # The data.
    def read(self, member: Member) -> bytes:
        """The entry's data whole. Raises DataError, TruncatedError, UnsupportedMethod."""
        return self._live().read(self._index(member))

    def open(self, member: Member, mode: str = "r") -> EntryStream:
        """A readable, seekable binary stream of the entry's data."""
        if mode != "r":
            raise ValueError("entries open for reading only: use pckx.writer to write")
        index = self._index(member)
        return EntryStream(self._live().reader(index), self._infos[index])

    def test(self, progress: Optional[ProgressCallback] = None) -> List[Tuple[EntryInfo, str]]:
        """Every entry that extraction would write, read to its end, and every entry it refuses:
        (entry, reason) for each failure, in table order; empty when all is well. progress: see
        the module's help; False from it raises Cancelled."""
        failures = self._live().test(_told(progress))
        return [(self._infos[index], reason) for index, reason in failures]

    def testzip(self) -> Optional[str]:
        """The name of the first failing entry, or None, as zipfile has it."""
        failures = self.test()
        return failures[0][0].name if failures else None

    def extract(self, member: Member, path: Union[str, os.PathLike, None] = None) -> str:
        """Extracts one entry below path (default: the current directory), with the directories
        of its name; the path written. Raises ExtractError when it cannot be written safely."""
        index = self._index(member)
        root = os.fspath(path) if path is not None else os.getcwd()
        failures = self._live().extract(os.fsencode(root), [index])
        if failures:
            raise ExtractError(failures)
        return os.path.join(root, self._infos[index].name.lstrip("/"))

    def extractall(self, path: Union[str, os.PathLike, None] = None,
                   members: Optional[Sequence[Member]] = None,
                   progress: Optional[ProgressCallback] = None) -> None:
        """Extracts every entry (or members) below path, as pck extract does: nothing outside
        path, never through a link, and no file left under its name holding less than its entry
        (a file that fails is removed; one that replaces something is renamed over it once
        whole). Entries that cannot be extracted (unsafe or too long paths, repeated names,
        damaged data, ...) are left out, the others extracted, and ExtractError lists them.
        progress: told of the files (see the module's help); False from it stops the extraction
        and raises Cancelled, with the files done so far in place and the one under way removed."""
        root = os.fspath(path) if path is not None else os.getcwd()
        indexes = None if members is None else [self._index(member) for member in members]
        failures = self._live().extract(os.fsencode(root), indexes, _told(progress))
        if failures:
            raise ExtractError(failures)

    # Life.
    def close(self) -> None:
        """Closes the archive; streams opened from it stay readable."""
        self._archive = None

    def __enter__(self) -> "PckArchive":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __reduce__(self):
        # By path and options: the archive opens again where it is unpickled (another process,
        # a Dask worker), reading the file there.
        if not self._frompath:
            raise TypeError("an archive read from a file object cannot be pickled: open it by path")
        if self._archive is None:
            raise ValueError("the archive is closed")
        return (open, (self.filename, self.name_encoding))

    def __repr__(self) -> str:
        state = "closed" if self._archive is None else f"{len(self._infos)} entries"
        return f"<pckx.PckArchive {self.filename!r} {state}>"

    def _live(self):
        if self._archive is None:
            raise ValueError("the archive is closed")
        return self._archive

    def _index(self, member: Member) -> int:
        if isinstance(member, EntryInfo):
            if not (0 <= member.index < len(self._infos)) or (
                    self._infos[member.index] is not member
                    and self._infos[member.index] != member):
                raise KeyError(f"{member.name!r} is no entry of this archive")
            return member.index
        found = self._live().find(member)
        if found is None:
            raise KeyError(f"no entry named {member!r}")
        return found


def open(file, name_encoding: Optional[str] = None) -> PckArchive:
    """Opens an archive: a path (str, bytes or os.PathLike), or a binary file object, which is
    read whole into memory. Raises BadArchive, or OSError when the file cannot be opened.

    name_encoding: the encoding of names that are not UTF-8 ("cp932", "gbk", "cp1251", ...; the
    system converter's names, as pck --name-encoding takes them); None for Windows-1252. An
    encoding the system does not know raises BadArchive. An archive opened by path pickles (by its
    path and name_encoding) and opens again where it is unpickled."""
    encoding = name_encoding or ""
    if isinstance(file, (str, bytes, os.PathLike)):
        path = os.fsdecode(file)
        os.stat(path)  # the system's own error (FileNotFoundError, ...) for a missing file
        return PckArchive(_pckx.Archive.openpath(os.fsencode(path), encoding), path,
                          name_encoding, frompath=True)
    data = file.read()
    if not isinstance(data, bytes):
        raise TypeError("a binary file object is needed")
    return PckArchive(_pckx.Archive.openbytes(data, encoding), getattr(file, "name", None),
                      name_encoding)


def _checkoptions(level: int, layout: int) -> None:
    if level not in range(10):
        raise ValueError("level must be 0 (store) to 9")
    if layout not in (20, 12):
        raise ValueError("layout must be 20 or 12")


class PckWriter:
    """An archive written from names and their data (bytes, or a file's path), as pck create
    writes one: entries in byte order of their names whatever the order of the writes, so the
    same entries give the same bytes; checked before anything is written (RefusedError lists
    every name in the way); written under a temporary name, read back and renamed into place
    on close. Nothing is written when the block raises. progress: told as close writes the
    entries (see the module's help); False from it raises Cancelled and writes nothing."""

    def __init__(self, path, level: int = 6, layout: int = 20, threads: int = 0,
                 progress: Optional[ProgressCallback] = None):
        _checkoptions(level, layout)
        self.path = os.fsdecode(os.fspath(path))
        self.level, self.layout, self.threads = level, layout, threads
        self.progress = progress
        self._items: List[Tuple[str, bytes, bool]] = []  # name, data or path, is a path
        self._closed = False

    def write(self, arcname: str, data_or_path: Union[bytes, bytearray, memoryview, str,
                                                      os.PathLike]) -> None:
        """Adds an entry: arcname ("/" between components), and its data, or the path of a file
        read on close."""
        if self._closed:
            raise ValueError("the writer is closed")
        if isinstance(data_or_path, (bytes, bytearray, memoryview)):
            self._items.append((arcname, bytes(data_or_path), False))
        else:
            self._items.append((arcname, os.fsencode(data_or_path), True))

    def close(self) -> None:
        """Writes the archive."""
        if not self._closed:
            self._closed = True
            _pckx.write(os.fsencode(self.path), self._items, self.level, self.layout,
                        self.threads, _told(self.progress))

    def __enter__(self) -> "PckWriter":
        return self

    def __exit__(self, kind, value, traceback) -> None:
        if kind is None:
            self.close()
        else:
            self._closed = True


def writer(path, level: int = 6, layout: int = 20, threads: int = 0,
           progress: Optional[ProgressCallback] = None) -> PckWriter:
    """A PckWriter for path: use it with `with`, or call close()."""
    return PckWriter(path, level, layout, threads, progress)


def create(path, files_or_dir, level: int = 6, layout: int = 20, base=None,
           threads: int = 0, progress: Optional[ProgressCallback] = None) -> List[str]:
    """Writes an archive of the files and directories given (one path or several), as pck create
    does: names relative to base (default: the current directory), symbolic links followed,
    entries in byte order of their names; nothing written when a name would not come back the
    same (RefusedError lists them all). level: 0 (store) to 9; layout: 20, or 12 (every entry
    stored). The names written; files left out are reported as warnings. progress: told as the
    entries are written (see the module's help); False from it raises Cancelled and writes
    nothing."""
    _checkoptions(level, layout)
    if isinstance(files_or_dir, (str, bytes, os.PathLike)):
        files_or_dir = [files_or_dir]
    paths = [os.fsencode(p) for p in files_or_dir]
    root = b"." if base is None else os.fsencode(base)
    names, leftout = _pckx.create(os.fsencode(path), paths, root, level, layout, threads,
                                  _told(progress))
    for leftpath, reason in leftout:
        warnings.warn(f"{leftpath}: {reason}", stacklevel=2)
    return names
