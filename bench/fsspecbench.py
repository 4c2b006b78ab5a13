"""The figures of pckx's fsspec file system and of archives moved to Dask workers.

    PYTHONPATH=build/python python3 bench/fsspecbench.py make DIR [SCALE]   # real and large
    ... fsspecbench.py cat fsspec|direct ARCHIVE     # every entry read, through pck:// or pckx
    ... fsspecbench.py http ARCHIVE [N [cat|open]]    # N entries over HTTP: bytes fetched
    ... fsspecbench.py test cluster|loop ARCHIVE [COPIES]   # test COPIES copies of ARCHIVE
    ... fsspecbench.py test warm ARCHIVE [COPIES [ROUNDS]]  # the same with the cluster up

Time cat and test cluster|loop with hyperfine, e.g.
    hyperfine -w1 -r5 "python3 bench/fsspecbench.py cat direct A" \\
        "python3 bench/fsspecbench.py cat fsspec A"
The cluster has two worker processes of one thread; set PCKEXTRACT_THREADS=1 (or leave it out for
the default threads) for the loop and the cluster alike. A timed cluster run includes starting and
stopping the cluster, about 0.9 s; test warm starts it once, lets each worker run a test, and then
times ROUNDS rounds (default 5) of the loop in this process against the cluster, alternating,
and prints the medians.
"""

import http.server
import os
import shutil
import sys
import tempfile
import threading
import time

import pckx


def make(directory, scale="1"):
    sys.path.insert(0, os.path.dirname(__file__))
    import corpora
    for name in ("real", "large"):
        print(corpora.prepare(name, directory, float(scale), 6))


def cat(how, archive):
    if how == "direct":
        with pckx.open(archive) as opened:
            total = sum(len(opened.read(info)) for info in opened)
    else:
        import fsspec
        fs = fsspec.filesystem("pck", fo=archive)
        total = sum(len(fs.cat_file(name)) for name in fs.find(""))
    print(total)


def readopen(fs, name):
    """An entry read through open in 1 MiB reads, as a reader of a stream does."""
    with fs.open(name) as file:
        return b"".join(iter(lambda: file.read(1 << 20), b""))


def overhttp(archive, count="10", how="cat"):
    import fsspec
    data = open(archive, "rb").read()
    sent, requests = [0], [0]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # The headers and the body go out in two writes: with Nagle's algorithm the body waits
        # for the client's delayed acknowledgement of the headers, 40 ms a request.
        disable_nagle_algorithm = True

        def log_message(self, *args):
            pass

        def do_HEAD(self):
            self.answer(False)

        def do_GET(self):
            self.answer(True)

        def answer(self, body):
            start, end, status = 0, len(data), 200
            if self.headers.get("Range"):
                first, _, last = self.headers["Range"].removeprefix("bytes=").partition("-")
                start, end, status = int(first), min(int(last) + 1, len(data)), 206
            self.send_response(status)
            self.send_header("Accept-Ranges", "bytes")
            self.send_header("ETag", '"1"')
            if status == 206:
                self.send_header("Content-Range", f"bytes {start}-{end - 1}/{len(data)}")
            self.send_header("Content-Length", str(end - start))
            self.end_headers()
            if body:
                sent[0] += end - start
                requests[0] += 1
                self.wfile.write(data[start:end])

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/{os.path.basename(archive)}"
    fs = fsspec.filesystem("pck", fo=url, target_protocol="http")
    with pckx.open(archive) as opened:
        infos = opened.infolist()
        table = infos[0].offset if infos else len(data)
        step = max(len(infos) // int(count), 1)
        chosen = infos[::step][:int(count)]
        if len(chosen) < int(count):
            print(f"the archive holds {len(infos)} entries: all of them read")
        began = time.monotonic()
        for info in chosen:
            got = fs.cat_file(info.name) if how == "cat" else readopen(fs, info.name)
            assert got == opened.read(info)
        took = time.monotonic() - began
    stored = sum(info.stored_size for info in chosen)
    print(f"archive {len(data)} B; {len(chosen)} entries, stored {stored} B; table {table} B; "
          f"fetched {sent[0]} B = {sent[0] / (stored + table):.3f} x (stored + table), "
          f"{requests[0]} requests, {took:.1f} s")
    server.shutdown()


def check(archive, round_=0):
    # round_ only makes each round's tasks new to the cluster, which would otherwise keep results.
    return archive.filename, len(archive.test())


def warm(archives, rounds):
    """Medians of the loop and of the cluster over rounds, the cluster started once."""
    import statistics
    import dask.bag
    from distributed import Client, LocalCluster
    loop, cluster = [], []
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True) as workers, \
            Client(workers):
        bag = dask.bag.from_sequence(archives, npartitions=len(archives))
        bag.map(check, -1).compute()
        for round_ in range(rounds):
            began = time.perf_counter()
            results = [check(opened) for opened in archives]
            loop.append(time.perf_counter() - began)
            began = time.perf_counter()
            results += bag.map(check, round_).compute()
            cluster.append(time.perf_counter() - began)
    first, second = statistics.median(loop), statistics.median(cluster)
    print(f"loop {first:.3f} s, cluster {second:.3f} s: {first / second:.2f} times "
          f"(medians of {rounds}; PCKEXTRACT_THREADS={os.environ.get('PCKEXTRACT_THREADS', '')})")
    return results


def test(how, archive, copies="8", rounds="5"):
    folder = tempfile.mkdtemp(prefix="fsspecbench-")
    try:
        paths = []
        for index in range(int(copies)):
            paths.append(os.path.join(folder, f"copy{index}.pck"))
            os.link(archive, paths[-1])
        archives = [pckx.open(path) for path in paths]
        if how == "loop":
            results = [check(opened) for opened in archives]
        elif how == "warm":
            results = warm(archives, int(rounds))
        else:
            import dask.bag
            from distributed import Client, LocalCluster
            with LocalCluster(n_workers=2, threads_per_worker=1, processes=True) as cluster, \
                    Client(cluster):
                bag = dask.bag.from_sequence(archives, npartitions=int(copies))
                results = bag.map(check).compute()
        assert all(failures == 0 for _, failures in results), results
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    commands = {"make": make, "cat": cat, "http": overhttp, "test": test}
    commands[sys.argv[1]](*sys.argv[2:])
