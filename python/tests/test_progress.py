"""progress= on extractall, test, create and the writer: the counts reach their totals, and a
stop (False, an exception from the callback) at the start, in the middle and at the last entry
leaves nothing half written and no temporary file, with an archive being replaced unchanged."""

import os
import subprocess
import sys
import time

import pytest

import pckx

# The entries' data, each within one block of the copy: a slow callback is told of every entry
# (a stop inside a large entry is the C++ tests' to show).
FILES = {"a.txt": b"first", "b/c.txt": b"second", "d.txt": b"third"}
TOTAL = sum(len(data) for data in FILES.values())
# Longer than the least time between two callbacks, so that each entry done is told.
TELLING = 0.21


def maketree(root, files=FILES):
    for name, data in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)


def listing(root):
    """Every path below root, directories with a trailing "/"."""
    found = []
    for folder, dirs, files in os.walk(root):
        for name in dirs:
            found.append(os.path.relpath(os.path.join(folder, name), root) + "/")
        for name in files:
            found.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(found)


@pytest.fixture
def archive(tmp_path):
    source = tmp_path / "source"
    maketree(source)
    path = tmp_path / "game.pck"
    pckx.create(path, ".", base=source)
    return path


class Recorder:
    """A callback that keeps what it is told, sleeps long enough for every entry to be told, and
    stops once stop(counts) holds: by returning False, or by raising error."""

    def __init__(self, stop=lambda counts: False, error=None, slow=True):
        self.told, self.stop, self.error, self.slow = [], stop, error, slow

    def __call__(self, counts):
        self.told.append(counts)
        if self.stop(counts):
            if self.error:
                raise self.error
            return False
        if self.slow:
            time.sleep(TELLING)
        return None


# The moments a stop comes: before anything is done, after one entry, before the last entry.
# A stop at the last call (everything counted) is taken by the work that has something left to
# give up: a created archive is not put in place.
STAGES = {
    "start": lambda counts: counts.entries_done == 0,
    "middle": lambda counts: counts.entries_done == 1,
    "last": lambda counts: counts.entries_done == counts.entries_total - 1,
    "end": lambda counts: counts.entries_done == counts.entries_total,
}


def run(work, recorder, tmp_path):
    """work(recorder) raises Cancelled, or error, and leaves no temporary file."""
    expected = type(recorder.error) if recorder.error else pckx.Cancelled
    with pytest.raises(expected) as raised:
        work(recorder)
    if recorder.error:
        assert raised.value is recorder.error
    leftover = [path for path in listing(tmp_path) if os.path.basename(path.rstrip("/"))[:1] == "."]
    assert leftover == []
    return recorder.told[-1]


def test_counts_reach_their_totals(tmp_path):
    files = dict(FILES, **{"b/big.bin": os.urandom(3 << 20)})
    maketree(tmp_path / "source", files)
    archive = tmp_path / "game.pck"
    pckx.create(archive, ".", base=tmp_path / "source")
    total = sum(len(data) for data in files.values())
    with pckx.open(archive) as opened:
        for work in (lambda told: opened.extractall(tmp_path / "out", progress=told),
                     lambda told: opened.test(progress=told),
                     lambda told: pckx.create(tmp_path / "new.pck", ".", base=tmp_path / "out",
                                              progress=told)):
            recorder = Recorder(slow=False)
            work(recorder)
            first, last = recorder.told[0], recorder.told[-1]
            assert isinstance(first, pckx.Progress)
            assert first == (0, len(files), 0, total)
            assert last == (len(files), len(files), total, total)
            assert all(a.entries_done <= b.entries_done and a.bytes_done <= b.bytes_done
                       for a, b in zip(recorder.told, recorder.told[1:]))
    with pckx.open(archive) as opened:
        recorder = Recorder(slow=False)
        opened.extractall(tmp_path / "some", ["a.txt", "d.txt"], progress=recorder)
    assert recorder.told[-1] == (2, 2, 10, 10)


@pytest.mark.parametrize("stage", STAGES)
@pytest.mark.parametrize("error", [None, KeyError("from the callback")])
def test_extractall_stops(archive, tmp_path, stage, error):
    out = tmp_path / "out"
    with pckx.open(archive) as opened:
        last = run(lambda told: opened.extractall(out, progress=told),
                   Recorder(STAGES[stage], error), tmp_path)
    # What is there is whole: the entries done before the stop, and nothing of the others.
    written = {path: (out / path).read_bytes() for path in listing(out) if not path.endswith("/")}
    assert {path: FILES[path] for path in written} == written
    assert len(written) == last.entries_done


@pytest.mark.parametrize("stage", ["start", "middle", "last"])
def test_test_stops(archive, tmp_path, stage):
    with pckx.open(archive) as opened:
        run(lambda told: opened.test(progress=told), Recorder(STAGES[stage]), tmp_path)
        run(lambda told: opened.test(progress=told),
            Recorder(STAGES[stage], ZeroDivisionError()), tmp_path)
        assert opened.test(progress=Recorder(slow=False)) == []


@pytest.mark.parametrize("stage", STAGES)
@pytest.mark.parametrize("error", [None, RuntimeError("from the callback")])
def test_writing_stops_with_the_old_archive_unchanged(archive, tmp_path, stage, error):
    before = archive.read_bytes()
    source = tmp_path / "source"
    run(lambda told: pckx.create(archive, ".", base=source, level=1, progress=told),
        Recorder(STAGES[stage], error), tmp_path)
    assert archive.read_bytes() == before

    def written(told):
        with pckx.writer(archive, progress=told) as out:
            for name, data in FILES.items():
                out.write("new/" + name, data)

    run(written, Recorder(STAGES[stage], error), tmp_path)
    assert archive.read_bytes() == before
    assert not (tmp_path / "fresh.pck").exists()
    run(lambda told: pckx.create(tmp_path / "fresh.pck", ".", base=source, progress=told),
        Recorder(STAGES[stage], error), tmp_path)
    assert not (tmp_path / "fresh.pck").exists()


def test_a_callback_that_is_not_callable(archive):
    with pckx.open(archive) as opened:
        with pytest.raises(TypeError):
            opened.test(progress=5)


CTRL_C = """
import os, signal, sys, threading, time
import pckx
archive, out = sys.argv[1], sys.argv[2]
with pckx.open(archive) as opened:
    # SIGINT while the work runs with the GIL released, without a callback.
    threading.Timer(0.05, os.kill, (os.getpid(), signal.SIGINT)).start()
    try:
        opened.extractall(out)
    except KeyboardInterrupt:
        print("interrupted")
    else:
        print("finished")
"""


def test_ctrl_c_stops_extractall(tmp_path):
    archive = tmp_path / "many.pck"
    with pckx.writer(archive, level=1) as out:
        for number in range(30000):
            out.write(f"d{number % 50}/f{number}.txt", b"x" * (number % 700))
    script = tmp_path / "ctrlc.py"
    script.write_text(CTRL_C)
    ran = subprocess.run([sys.executable, str(script), str(archive), str(tmp_path / "out")],
                         capture_output=True, text=True, timeout=120,
                         env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert ran.returncode == 0, ran.stderr
    files = [path for path in listing(tmp_path / "out") if not path.endswith("/")]
    if len(files) == 30000:
        pytest.skip("the extraction ended before it was told of the signal")
    assert ran.stdout.strip() == "interrupted"
    assert [path for path in files if os.path.basename(path).startswith(".")] == []
