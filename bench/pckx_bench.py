"""Times pckx against the standard library's zipfile and against pck, on the corpora's archives.

    PYTHONPATH=build/python python3 bench/pckx_bench.py ARCHIVES_DIR PCK [RUNS]

ARCHIVES_DIR holds real-x1-l6.pck/.zip and large-x1-l6.pck; PCK is the pck program. Prints the
median of RUNS (default 3) same-minute runs of each case and the ratios the module is held to:
reading every entry of real into bytes against zipfile, extractall of real against pck extract,
and reading large from 2 threads against 1.
"""

import os
import queue
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

import pckx


def timed(call, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def readpck(path):
    with pckx.open(path) as archive:
        for entry in archive:
            archive.read(entry)


def readzip(path):
    with zipfile.ZipFile(path) as archive:
        for info in archive.infolist():
            archive.read(info)


def threaded(path, threads):
    """Reads every entry of path on threads threads, each taking the next entry of a queue,
    the largest first: large's five entries of 160 to 240 MiB split in turns would give one
    thread 608 of the 1,024 MiB, which caps the speed-up at 1.68 whatever the library does."""
    with pckx.open(path) as archive:
        waiting = queue.Queue()
        for entry in sorted(archive.infolist(), key=lambda entry: -entry.file_size):
            waiting.put(entry)

        def work():
            while True:
                try:
                    entry = waiting.get_nowait()
                except queue.Empty:
                    return
                archive.read(entry)

        running = [threading.Thread(target=work) for _ in range(threads)]
        for thread in running:
            thread.start()
        for thread in running:
            thread.join()


def extracted(call):
    target = tempfile.mkdtemp(dir=os.environ.get("BENCHTMP"))
    try:
        call(target)
    finally:
        shutil.rmtree(target)


def main():
    folder, pck = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    real, large = os.path.join(folder, "real-x1-l6"), os.path.join(folder, "large-x1-l6")
    ours = timed(lambda: readpck(real + ".pck"), runs)
    theirs = timed(lambda: readzip(real + ".zip"), runs)
    print(f"read real: pckx {ours:.3f}s, zipfile {theirs:.3f}s, ratio {ours / theirs:.2f}")
    ours = timed(lambda: extracted(lambda t: pckx.open(real + ".pck").extractall(t)), runs)
    theirs = timed(lambda: extracted(lambda t: subprocess.run(
        [pck, "extract", "-q", "-C", t, real + ".pck"], check=True)), runs)
    print(f"extractall real: pckx {ours:.3f}s, pck extract {theirs:.3f}s, "
          f"ratio {ours / theirs:.2f}")
    one = timed(lambda: threaded(large + ".pck", 1), runs)
    two = timed(lambda: threaded(large + ".pck", 2), runs)
    print(f"read large: 1 thread {one:.3f}s, 2 threads {two:.3f}s, speed-up {one / two:.2f}")


if __name__ == "__main__":
    main()
