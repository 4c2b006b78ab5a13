"""PCK archives as an fsspec file system: the protocol "pck", read-only.

    import fsspec
    fs = fsspec.filesystem("pck", fo="game.pck")           # name_encoding="cp932" as pckx.open
    fs.ls("textures", detail=True)    # name, size, type, stored_size, method
    fs.cat_file("tables/items.csv", start=0, end=100)
    with fsspec.open("pck://docs/readme.txt::http://example.org/game.pck", "rt") as f:
        text = f.read()

An archive on another file system (the part after "::", or target_protocol and target_options)
is read by ranges through that file system's cat_file: the table, then only the stored bytes of
the entries read; over HTTP every range is asked with the ETag the server first gave, so a file
that changes between requests fails instead of mixing two versions. Entries open as seekable
files; a seek in a deflated entry inflates at most one span (of 1 MiB) once the entry has been
read through, as the mount's reads do. Names are the entries' names; where a name is repeated,
the first entry is the file, as extraction writes it.
"""

import io
import threading

import fsspec
from fsspec.archive import AbstractArchiveFileSystem
from fsspec.spec import AbstractBufferedFile

from . import Error, PckArchive, _pckx
from . import open as openarchive

READONLY = "pck:// file systems are read-only: write archives with pckx.writer or pckx.create"


class _Ranges:
    """An archive's bytes on another file system, asked for by exactly the ranges read."""

    def __init__(self, fs, path, name):
        self.fs, self.path, self.name = fs, path, name
        info = fs.info(path)
        self.size = info.get("size")
        if self.size is None:
            raise Error(f"{name}: the file system gives no size, so it cannot be read by ranges")
        self.options = {}
        if "http" in fs.protocol and info.get("ETag"):
            self.options = {"headers": {"If-Match": info["ETag"]}}

    def __call__(self, position, count):
        return self.fs.cat_file(self.path, start=position, end=position + count, **self.options)


class _FileRanges:
    """An archive's bytes in a seekable binary file object, shared by the threads that read."""

    def __init__(self, file):
        self.file = file
        self.lock = threading.Lock()
        with self.lock:
            self.size = file.seek(0, io.SEEK_END)

    def __call__(self, position, count):
        with self.lock:
            self.file.seek(position)
            parts = []
            while count > 0:
                part = self.file.read(count)
                if not part:
                    break
                parts.append(part)
                count -= len(part)
            return b"".join(parts)


def _named(name, call):
    """call(), its pckx errors naming the archive."""
    try:
        return call()
    except Error as error:
        if str(error).startswith(f"{name}:"):
            raise
        raise type(error)(f"{name}: {error}") from error


def _openarchive(fo, target_protocol, target_options, name_encoding) -> PckArchive:
    encoding = name_encoding or ""
    if hasattr(fo, "read") and hasattr(fo, "seek"):
        name = str(getattr(fo, "path", None) or getattr(fo, "name", None) or fo)
        ranges = _FileRanges(fo)
    else:
        # A URL names its own file system ("memory://game.pck", "http://..."), as fo of the
        # other archive file systems does.
        protocol = target_protocol or fsspec.core.split_protocol(str(fo))[0] or "file"
        fs = fsspec.filesystem(protocol, **(target_options or {}))
        path = fs._strip_protocol(fo)
        if "file" in fs.protocol:
            return _named(path, lambda: openarchive(path, name_encoding))
        name = fs.unstrip_protocol(path)
        ranges = _Ranges(fs, path, name)
    return PckArchive(
        _named(name, lambda: _pckx.Archive.openranges(ranges, ranges.size, name, encoding)),
        name, name_encoding)


def _bounds(start, end, size):
    """cat_file's start and end (None, or negative from the end) as offsets within size."""
    start = 0 if start is None else (max(size + start, 0) if start < 0 else min(start, size))
    end = size if end is None else (max(size + end, 0) if end < 0 else min(end, size))
    return start, max(end, start)


class PckFileSystem(AbstractArchiveFileSystem):
    """The entries of one PCK archive as a read-only file system.

    fo: the archive: a path or URL (read through target_protocol with target_options), or a
    seekable binary file object. name_encoding: as pckx.open's. block_size: bytes an open entry
    reads ahead."""

    protocol = "pck"
    root_marker = ""

    def __init__(self, fo="", mode="r", target_protocol=None, target_options=None,
                 name_encoding=None, block_size=1 << 20, **kwargs):
        super().__init__(**kwargs)
        if mode != "r":
            raise ValueError(READONLY)
        self.fo = fo
        self.name_encoding = name_encoding
        self.block_size = block_size
        self.archive = _openarchive(fo, target_protocol, target_options, name_encoding)
        self.dir_cache = None
        self._indexes = None

    @classmethod
    def _strip_protocol(cls, path):
        return super()._strip_protocol(path).lstrip("/")

    def _files(self):
        """The entries by name: for a repeated name the first, the file extraction writes.
        Reading files needs only these; the directory cache is built when a listing needs it."""
        if self._indexes is None:
            indexes = {}
            for info in self.archive.infolist():
                name = info.name.lstrip("/")
                if name and name not in indexes:
                    indexes[name] = info
            self._indexes = indexes
        return self._indexes

    def _get_dirs(self):
        if self.dir_cache is not None:
            return
        # One pass over the files: each directory's files, and the directories above each name
        # up to the first one already known, so that each is gathered once.
        cache, files, dirs = {}, {}, {}
        for name, info in self._files().items():
            entry = {"name": name, "size": info.size, "type": "file",
                     "stored_size": info.stored_size, "method": info.method}
            cache[name] = entry
            parent = name.rpartition("/")[0]
            files.setdefault(parent, {})[name] = entry
            while parent and parent not in dirs:
                dirs[parent] = {"name": f"{parent}/", "size": 0, "type": "directory"}
                parent = parent.rpartition("/")[0]
        subdirs = {}
        for name in sorted(dirs):
            subdirs.setdefault(name.rpartition("/")[0], {})[name] = dirs[name]
        self.dir_cache = {f"{name}/": dirs[name] for name in sorted(dirs)} | cache
        # Each directory's children, directories first in name order, then files in table
        # order, so that ls (and find and walk through it) need not go through every entry for
        # every directory. A name that is a file and a directory's too lists once, as the file.
        self._children = {parent: {**subdirs.get(parent, {}), **files.get(parent, {})}
                          for parent in subdirs.keys() | files.keys()}

    def ls(self, path, detail=False, **kwargs):
        self._get_dirs()
        found = list(self._children.get(self._strip_protocol(path).rstrip("/"), {}).values())
        return found if detail else sorted(info["name"] for info in found)

    def find(self, path, maxdepth=None, withdirs=False, detail=False, **kwargs):
        if maxdepth is not None or withdirs or detail:
            return super().find(path, maxdepth=maxdepth, withdirs=withdirs, detail=detail,
                                **kwargs)
        # The files below path are the names under its prefix: no walk through every
        # directory's listing.
        names = self._files()
        path = self._strip_protocol(path).rstrip("/")
        if path in names:
            return [path]
        if not path:
            return sorted(names)
        prefix = f"{path}/"
        return sorted(name for name in names if name.startswith(prefix))

    def _entry(self, path):
        """The entry that is the file at path."""
        # A name as find and ls give it is a key already; only other forms need stripping.
        names = self._files()
        found = names.get(path) if isinstance(path, str) else None
        if found is not None:
            return found
        name = self._strip_protocol(path)
        found = names.get(name)
        if found is None:
            self._get_dirs()
            if f"{name}/" in self.dir_cache or name == "":
                raise IsADirectoryError(path)
            raise FileNotFoundError(path)
        return found

    def cat_file(self, path, start=None, end=None, **kwargs):
        info = self._entry(path)
        if start is None and end is None:
            return self.archive.read(info)
        start, end = _bounds(start, end, max(info.size, 0))
        if (start, end) == (0, info.size):
            return self.archive.read(info)
        return self._range(info, start, end)

    def _range(self, info, start, end):
        data = self.archive._live().readrange(info.index, start, end - start)
        if len(data) != end - start:
            raise _pckx.TruncatedError(f"{info.name}: truncated at {start + len(data)} of "
                                       f"{info.size} bytes")
        return data

    def _open(self, path, mode="rb", block_size=None, autocommit=True, cache_options=None,
              **kwargs):
        if mode != "rb":
            raise io.UnsupportedOperation(READONLY)
        return PckEntryFile(self, path, self._entry(path), block_size or self.block_size,
                            cache_options)

    def close(self):
        self.archive.close()
        # A closed file system is no longer handed out for the same archive: the next
        # fsspec.filesystem("pck", fo=...) or pck://...::ARCHIVE opens it again.
        type(self)._cache.pop(getattr(self, "_fs_token_", None), None)

    # Writing is refused, whatever the call.
    def _refuse(self, *args, **kwargs):
        raise io.UnsupportedOperation(READONLY)

    pipe_file = put_file = cp_file = mv = rm_file = _rm = rm = touch = _refuse
    mkdir = makedirs = rmdir = _refuse


class PckEntryFile(AbstractBufferedFile):
    """One entry opened through the file system: readable and seekable."""

    def __init__(self, fs, path, info, block_size, cache_options):
        self.entry = info
        super().__init__(fs, path, mode="rb", block_size=block_size, cache_type="readahead",
                         cache_options=cache_options or {}, size=max(info.size, 0))

    def _fetch_range(self, start, end):
        return self.fs._range(self.entry, start, min(end, self.size))
