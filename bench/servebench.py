"""pck serve's figures, medians of 5 (README, "In the browser"):
  - the page of an archive's root ready in headless Chromium (rows drawn), for real and huge;
  - the first byte of a preview (a 64 KiB range) for entries of real, and of a range at the end
    of a 240 MiB deflated entry after a first pass through it;
  - the server's memory: resident after start (the tables and the tree) and its peak after all.

  python3 bench/servebench.py PCK [--runs N]

The archives are bench/work/archives/real-x1-l6.pck and huge-x1.pck (made as bench/run.sh makes
them) and bench/work/serve/long.pck, made here with PCK create."""

import argparse
import http.client
import os
import random
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "serve"))
sys.path.insert(0, os.path.dirname(__file__))

import corpora  # noqa: E402

WORK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "work")
LONG = 240 << 20


def longarchive(pck):
    """An archive of one 240 MiB entry, 1 MiB blocks text-like or random, half and half."""
    directory = os.path.join(WORK, "serve")
    path = os.path.join(directory, "long.pck")
    if os.path.exists(path):
        return path
    os.makedirs(os.path.join(directory, "tree"), exist_ok=True)
    rng = random.Random(7)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
             for _ in range(2000)]
    with open(os.path.join(directory, "tree", "long.bin"), "wb") as out:
        for block in range(LONG >> 20):
            if block % 2:
                out.write(rng.randbytes(1 << 20))
            else:
                text = b" ".join(rng.choice(words) for _ in range(200_000))
                out.write((text * 2)[: 1 << 20])
    subprocess.run([pck, "create", "-q", "-C", os.path.join(directory, "tree"), path, "."],
                   check=True)
    return path


class Server:
    def __init__(self, pck, archive):
        began = time.perf_counter()
        self.process = subprocess.Popen([pck, "serve", archive], stdout=subprocess.PIPE,
                                        text=True)
        self.url = self.process.stdout.readline().split()[-1]
        self.started = time.perf_counter() - began
        self.host, self.port = self.url.split("/")[2].split(":")
        self.token = self.url.split("/")[3]

    def memory(self, field):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024
        return 0

    def firstbyte(self, path, start=0, count=65536):
        """Seconds to the first byte of a range of the answer at path; reads it whole."""
        connection = http.client.HTTPConnection(self.host, int(self.port), timeout=120)
        began = time.perf_counter()
        connection.request("GET", f"/{self.token}/{path}",
                           headers={"Range": f"bytes={start}-{start + count - 1}"})
        answer = connection.getresponse()
        answer.read(1)
        took = time.perf_counter() - began
        answer.read()
        connection.close()
        assert answer.status in (200, 206), (path, answer.status)
        return took

    def get(self, path):
        connection = http.client.HTTPConnection(self.host, int(self.port), timeout=600)
        connection.request("GET", f"/{self.token}/{path}")
        answer = connection.getresponse()
        body = answer.read()
        connection.close()
        return body

    def stop(self):
        self.process.terminate()
        self.process.wait()


def browser():
    from selenium import webdriver
    options = webdriver.ChromeOptions()
    for flag in ("--headless", "--disable-gpu", "--disable-background-networking",
                 "--disable-component-update", "--no-first-run", "--disable-sync",
                 "--window-size=1280,800", f"--user-data-dir={WORK}/serve/chromium"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(options=options)


def pageready(driver, url):
    """Seconds from asking for the page to its root's rows drawn and the totals shown."""
    driver.get("about:blank")
    began = time.perf_counter()
    driver.get(url)
    while not driver.execute_script(
            "return document.querySelector('#rows .row') !== null && "
            "document.getElementById('status').textContent.includes('entries')"):
        time.sleep(0.002)
    return time.perf_counter() - began


def median(values):
    return statistics.median(values)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("pck")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    archives = os.path.join(WORK, "archives")
    real = corpora.prepare("real", archives, 1, 6)["pck"]
    huge = corpora.prepare("huge", archives, 1, 6)["pck"]
    long = longarchive(args.pck)
    driver = browser()
    try:
        for name, archive in (("real", real), ("huge", huge)):
            starts, readies = [], []
            for _ in range(args.runs):
                server = Server(args.pck, archive)
                starts.append(server.started)
                readies.append(pageready(driver, server.url))
                tables = server.memory("VmRSS")
                if name == "real":
                    firstbytes(server, args.runs)
                server.stop()
            print(f"{name}: started (tree built) in {median(starts):.3f} s, page ready in "
                  f"{median(readies):.3f} s (medians of {args.runs}); resident after start "
                  f"{tables / 2**20:.0f} MiB")
    finally:
        driver.quit()
    server = Server(args.pck, long)
    started = server.memory("VmRSS")
    try:
        path = "entry?root=0&node=1"
        cold = server.firstbyte(path, LONG - 65536)
        server.get(path)  # the first pass
        warm = [server.firstbyte(path, LONG - 65536) for _ in range(args.runs)]
        middle = [server.firstbyte(path, rng) for rng in
                  random.Random(3).sample(range(0, LONG - 65536), args.runs)]
        print(f"long: end of the 240 MiB entry before any pass {cold * 1000:.0f} ms; after the "
              f"first pass {median(warm) * 1000:.1f} ms (median), anywhere "
              f"{median(middle) * 1000:.1f} ms; resident after start {started / 2**20:.0f} MiB, "
              f"peak {server.memory('VmHWM') / 2**20:.0f} MiB")
    finally:
        server.stop()


def firstbytes(server, runs):
    """First bytes of previews of 200 entries of the root's first folders (once per run)."""
    rows = []
    import json
    def listing(node):
        return json.loads(server.get(f"api/dir?root=0&node={node}&count=2000"))["rows"]
    stack = [0]
    while stack and len(rows) < 5000:
        for row in listing(stack.pop()):
            (stack.append(row["n"]) if row["dir"] else rows.append(row))
    sample = random.Random(len(rows)).sample(rows, min(200, len(rows)))
    times = [server.firstbyte(f"entry?root=0&node={row['n']}") for row in sample]
    peak = server.memory("VmHWM")
    print(f"  real: first byte of 200 previews: median {median(times) * 1000:.1f} ms, "
          f"max {max(times) * 1000:.1f} ms; peak resident {peak / 2**20:.0f} MiB")


if __name__ == "__main__":
    main()
