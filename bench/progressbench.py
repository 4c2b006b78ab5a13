"""What progress= costs pckx.extractall on an archive of many small files.

    python3 bench/progressbench.py make ARCHIVE [FILES]     # FILES small files (default 20000)
    PYTHONPATH=build/python python3 bench/progressbench.py run ARCHIVE [callback]

run extracts ARCHIVE once into a fresh directory beside it (removed after) and prints the
seconds extractall took (not the start of the interpreter, nor the removal) and the callback's
calls; with "callback", through a callback that only counts its calls. Alternate the runs of
the builds compared, same minutes, the module of each on its own PYTHONPATH, and compare the
medians (bench/README.md). Held: no callback at most 2% slower than a build without progress.
"""

import os
import random
import shutil
import sys
import tempfile
import time

import pckx


def make(archive, files):
    random.seed(5)
    with tempfile.TemporaryDirectory() as source:
        for number in range(files):
            folder = os.path.join(source, f"d{number % 100:02d}")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, f"f{number:05d}.txt"), "wb") as file:
                file.write(random.randbytes(random.randrange(100, 2000)))
        pckx.create(archive, ".", base=source)


def run(archive, withcallback):
    calls = []
    target = tempfile.mkdtemp(dir=os.path.dirname(os.path.abspath(archive)))
    try:
        with pckx.open(archive) as opened:
            start = time.perf_counter()
            if withcallback:
                opened.extractall(target, progress=calls.append)
            else:
                opened.extractall(target)
            print(f"{time.perf_counter() - start:.4f}", len(calls))
    finally:
        shutil.rmtree(target)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 20000)
    else:
        run(sys.argv[2], len(sys.argv) > 3 and sys.argv[3] == "callback")
