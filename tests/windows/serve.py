"""pck.exe serve under wine, reached from this machine over 127.0.0.1: the page, the JSON tree,
a range of a deflated entry, the token and the Host check, and a clean stop on Ctrl+C (wine hands
a SIGINT to the program as one).
Usage: serve.py WINE PCK_EXE LINUX_PCK (the Linux build's pck makes the archive)."""

import http.client
import json
import os
import random
import re
import signal
import socket
import subprocess
import sys
import tempfile
import urllib.parse

WINE, PCK, LINUXPCK = sys.argv[1:4]
failures = []


def expect(what, got, want):
    if got != want:
        failures.append(f"{what}: {got!r}, expected {want!r}")


def freeport():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def get(port, target, host=None, headers=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    connection.putrequest("GET", target, skip_host=True, skip_accept_encoding=True)
    connection.putheader("Host", host or f"127.0.0.1:{port}")
    for key, value in (headers or {}).items():
        connection.putheader(key, value)
    connection.endheaders()
    answer = connection.getresponse()
    body = answer.read()
    connection.close()
    return answer.status, {k.lower(): v for k, v in answer.getheaders()}, body


def main():
    # Text that deflates, so that ranges seek into the middle and the end of a converted entry.
    words = random.Random(7).choices([b"alpha", b"beta", b"gamma", b"delta", b"\n"], k=60000)
    noise = b" ".join(words)
    work = tempfile.mkdtemp()
    archive = os.path.join(work, "served.pck")
    os.makedirs(os.path.join(work, "tree", "big"))
    with open(os.path.join(work, "tree", "big", "noise.txt"), "wb") as out:
        out.write(noise)
    with open(os.path.join(work, "tree", "readme.txt"), "wb") as out:
        out.write(b"hello\n")
    subprocess.run([LINUXPCK, "create", "-q", "-C", os.path.join(work, "tree"), archive, "."],
                   check=True)
    port = freeport()
    env = dict(os.environ, WINEDEBUG="-all")
    # The archive by a relative name: a Linux path would be no Windows path.
    process = subprocess.Popen([WINE, os.path.abspath(PCK), "serve", "--port", str(port),
                                "served.pck"], cwd=work, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=env)
    try:
        line = process.stdout.readline().decode()
        address = re.fullmatch(rf"pck serve: (http://127\.0\.0\.1:{port}/([0-9a-f]{{48}})/)\r?\n",
                               line)
        if not address:
            failures.append(f"address line: {line!r}")
            return
        token = address.group(2)
        status, headers, body = get(port, f"/{token}/")
        expect("page: status", status, 200)
        expect("page: type", headers.get("content-type", "").split(";")[0], "text/html")
        expect("page: nosniff", headers.get("x-content-type-options"), "nosniff")

        def api(path, **params):
            status, _, body = get(port, f"/{token}/{path}?{urllib.parse.urlencode(params)}")
            expect(f"{path}: status", status, 200)
            return json.loads(body) if status == 200 else {"rows": []}

        top = {row["name"]: row for row in api("api/dir", root=0, node=0, count=100)["rows"]}
        expect("tree: root", sorted(top), ["big", "readme.txt"])
        inside = api("api/dir", root=0, node=top["big"]["n"], count=100)["rows"]
        expect("tree: folder", [row["name"] for row in inside], ["noise.txt"])
        entry = f"/{token}/entry?root=0&node={inside[0]['n'] if inside else 0}"
        size = len(noise)
        for header, first, end in [("bytes=1000-1999", 1000, 2000), ("bytes=-100", size - 100,
                                                                      size)]:
            status, headers, body = get(port, entry, headers={"Range": header})
            expect(f"range {header}: status", status, 206)
            expect(f"range {header}: part", headers.get("content-range"),
                   f"bytes {first}-{end - 1}/{size}")
            expect(f"range {header}: bytes", body == noise[first:end], True)
        refusals = [  # target, Host header, what it shows
            ("/api/roots", None, "no token"),
            (f"/{'0' * len(token)}/api/roots", None, "a wrong token"),
            (f"/{token}/api/roots", f"evil.example:{port}", "a foreign Host"),
        ]
        for target, host, what in refusals:
            expect(f"refused: {what}", get(port, target, host=host)[0], 403)
    finally:
        process.send_signal(signal.SIGINT)
        try:
            code = process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            code = "still serving"
        expect("Ctrl+C: exit code", code, 0)
        expect("Ctrl+C: told", process.stderr.read().decode().replace("\r", ""),
               "pck serve: stopped\n")


main()
print("\n".join(failures) or "pck.exe serve: all checks passed")
sys.exit(1 if failures else 0)
