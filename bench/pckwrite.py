"""Writes PCK archives.

Layout (all integers little-endian int32): b"PCKF", 128 zero bytes, the entry count; then the
entry table, one record per entry: storedsize, size, offset (absolute position of the entry's
data), namelength, method (0 stored, 1 raw deflate), followed by the name in UTF-8 ("/"-separated,
no leading "/"); then the entries' data.

The table sits in front of the data, so its size is worked out from the names first; the data are
then streamed straight after it and the table is written last. Offsets and sizes are signed 32-bit
fields, so an archive must stay below 2 GiB.

Used as a program, it packs the regular files of a directory:
    python3 bench/pckwrite.py [--level L] [--stored] ARCHIVE DIRECTORY
"""

import argparse
import os
import struct
import sys
import zlib

STORED = 0
DEFLATED = 1
MAGIC = b"PCKF"
HEADERSIZE = len(MAGIC) + 128 + 4
RECORD = struct.Struct("<5i")
LIMIT = 2**31 - 1


def encodename(name):
    data = name.encode("utf-8")
    if not data or data.startswith(b"/"):
        raise ValueError(f"bad entry name {name!r}")
    return data


def tablesize(names):
    """Entry count and table size in bytes for the names, in any iterable."""
    count = size = 0
    for name in names:
        count += 1
        size += RECORD.size + len(encodename(name))
    return count, size


class pckwriter:
    """Writes the entries in the order they are added; names must be the names that will be
    added, in the same order (an iterable is enough: it is read once)."""

    def __init__(self, path, names, level=6):
        self.count, self.tablebytes = tablesize(names)
        self.level = level
        self.table = bytearray()
        self.added = 0
        self.position = HEADERSIZE + self.tablebytes
        self.file = open(path, "wb")
        self.file.seek(self.position)

    def add(self, name, chunks, method):
        """Adds one entry whose content is the concatenation of chunks (bytes objects)."""
        if method not in (STORED, DEFLATED):
            raise ValueError(f"unknown method {method}")
        offset = self.position
        size = storedsize = 0
        compressor = zlib.compressobj(self.level, zlib.DEFLATED, -15) if method else None
        for chunk in chunks:
            size += len(chunk)
            if compressor:
                chunk = compressor.compress(chunk)
            storedsize += self.write(chunk)
        if compressor:
            storedsize += self.write(compressor.flush())
        if size > LIMIT:
            raise ValueError(f"{name}: {size} bytes do not fit a 32-bit size")
        if storedsize == 0:
            # An entry without stored bytes points nowhere. Offset 0 keeps such a first entry
            # within the limits that recognition puts on the first entry (data below 30,000,000
            # bytes), which a table of 2,000,000 entries would otherwise exceed by itself.
            offset = 0
        encoded = encodename(name)
        self.table += RECORD.pack(storedsize, size, offset, len(encoded), method) + encoded
        self.added += 1

    def write(self, data):
        self.position += len(data)
        if self.position > LIMIT:
            raise ValueError("the archive would reach 2 GiB")
        self.file.write(data)
        return len(data)

    def close(self):
        if self.file.closed:
            return
        try:
            if self.added != self.count or len(self.table) != self.tablebytes:
                raise ValueError("the entries added differ from the names given up front")
            self.file.seek(0)
            self.file.write(MAGIC + bytes(128) + struct.pack("<i", self.count))
            self.file.write(self.table)
        finally:
            self.file.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if exc[0] is None:
            self.close()
        else:
            self.file.close()


def regularfiles(directory):
    """Archive names of the regular files below directory, sorted; symlinks are skipped."""
    found = []
    for parent, dirs, files in os.walk(directory):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(parent, name)
            if os.path.isfile(path) and not os.path.islink(path):
                found.append(os.path.relpath(path, directory).replace(os.sep, "/"))
    return found


def filechunks(path, size=1 << 20):
    with open(path, "rb") as file:
        while chunk := file.read(size):
            yield chunk


def main():
    parser = argparse.ArgumentParser(description="Packs the regular files of a directory.")
    parser.add_argument("--level", type=int, default=6, help="deflate level (default 6)")
    parser.add_argument("--stored", action="store_true", help="store instead of deflating")
    parser.add_argument("archive")
    parser.add_argument("directory")
    args = parser.parse_args()
    names = regularfiles(args.directory)
    method = STORED if args.stored else DEFLATED
    with pckwriter(args.archive, names, args.level) as writer:
        for name in names:
            writer.add(name, filechunks(os.path.join(args.directory, name)), method)
    print(f"{args.archive}: {len(names)} entries", file=sys.stderr)


if __name__ == "__main__":
    main()
