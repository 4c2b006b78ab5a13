"""Random reads in one entry of a mounted archive: pck mount against fuse-zip and archivemount on
the equivalent ZIP. Run as root (FUSE mounts).

    python3 bench/mountrandom.py PCK ARCHIVE.pck ARCHIVE.zip ENTRY [--runs N] [--tools LIST]

Per tool and run, on fresh mounts:
- end: the first 4 KiB read at the end of ENTRY, before anything else is read;
- pass: one read through ENTRY from its start (1 MiB reads);
- reopened: after that pass, ENTRY opened again and 1,000 random 4 KiB reads timed (what a
  program that reads a file twice meets; the kernel may keep the pages of the pass);
- dropped: the same 1,000 reads after the kernel's pages of ENTRY are dropped (posix_fadvise
  DONTNEED), so that every read reaches the file system.
The reads are made and timed by randomreads (bench/randomreads.cpp, built with the project), so
that Python's cost per call is not in them. Prints the median over the runs of each figure (of
the reads: the median read, and "all": the 1,000 together), in ms, and the ratio of each tool's
to the faster peer's."""
import argparse
import os
import statistics
import subprocess
import tempfile
import time

parser = argparse.ArgumentParser()
parser.add_argument("pck")
parser.add_argument("pckarchive")
parser.add_argument("zip")
parser.add_argument("entry")
parser.add_argument("--runs", type=int, default=5)
parser.add_argument("--tools", default="pck,fuse-zip,archivemount")
parser.add_argument("--reader", help="the randomreads executable (default: beside PCK's directory)")
args = parser.parse_args()
if args.reader is None:
    args.reader = os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(args.pck))),
                               "randomreads")

mountcommands = {
    "pck": [os.path.realpath(args.pck), "mount", os.path.realpath(args.pckarchive)],
    "fuse-zip": ["fuse-zip", "-r", os.path.realpath(args.zip)],
    "archivemount": ["archivemount", "-o", "readonly", os.path.realpath(args.zip)],
}
READS, SIZE = 1000, 4096


class mounted:
    def __init__(self, tool, directory):
        self.directory = directory
        subprocess.run(mountcommands[tool] + [directory], check=True)

    def __enter__(self):
        return os.path.join(self.directory, args.entry)

    def __exit__(self, *_):
        subprocess.run(["fusermount3", "-u", self.directory], check=True)


def timedreads(path, drop):
    """The median of READS random reads of SIZE bytes in path, and their total, in seconds: timed
    by randomreads, so that Python's own cost per call is not in the figures."""
    command = [args.reader, path] + (["--drop"] if drop else []) + [str(READS), str(SIZE)]
    median, total = subprocess.run(command, check=True, capture_output=True,
                                   text=True).stdout.split()
    return float(median), float(total)


def onerun(tool, directory):
    figures = {}
    with mounted(tool, directory) as path:
        size = os.stat(path).st_size
        start = time.perf_counter()
        fd = os.open(path, os.O_RDONLY)
        os.pread(fd, SIZE, size - SIZE)
        figures["end"] = time.perf_counter() - start
        os.close(fd)
    with mounted(tool, directory) as path:
        start = time.perf_counter()
        fd = os.open(path, os.O_RDONLY)
        while os.read(fd, 1 << 20):
            pass
        figures["pass"] = time.perf_counter() - start
        figures["reopened"], figures["reopened, all"] = timedreads(path, False)
        figures["dropped"], figures["dropped, all"] = timedreads(path, True)
        os.close(fd)
    return figures


tools = args.tools.split(",")
results = {tool: [] for tool in tools}
with tempfile.TemporaryDirectory() as work:
    for run in range(args.runs):
        for tool in tools[run % len(tools):] + tools[:run % len(tools)]:
            directory = os.path.join(work, tool)
            os.makedirs(directory, exist_ok=True)
            results[tool].append(onerun(tool, directory))

medians = {tool: {figure: statistics.median(run[figure] for run in runs)
                  for figure in runs[0]} for tool, runs in results.items()}
peers = [tool for tool in tools if tool != "pck"]
for figure in ["end", "pass", "reopened", "reopened, all", "dropped", "dropped, all"]:
    best = min((medians[peer][figure] for peer in peers), default=None)
    for tool in tools:
        value = medians[tool][figure]
        ratio = f"{value / best:.2f}" if best else "-"
        print(f"{figure:13} {tool:13} {value * 1000:10.3f} ms  ratio to the faster peer {ratio}")
