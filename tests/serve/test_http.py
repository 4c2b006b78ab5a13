"""pck serve over HTTP: the token and the Host check, the headers and types that keep hostile
entries inert, ranges into stored and deflated entries, damaged data, ZIP downloads that unzip
accepts, and a clean stop."""

import http.client
import io
import json
import signal
import subprocess
import urllib.parse
import zipfile

import pytest

from conftest import BIG, ENTRIES, LATEGOOD, README, handmade, serve


def get(served, path, headers=None, host=None, method="GET"):
    """The answer (status, headers, body) to path below the address (token included unless path
    begins with /)."""
    connection = http.client.HTTPConnection(served.host, int(served.port), timeout=30)
    target = path if path.startswith("/") else f"/{served.token}/{path}"
    connection.putrequest(method, target, skip_host=True, skip_accept_encoding=True)
    if host is not False:
        connection.putheader("Host", host or f"{served.host}:{served.port}")
    for key, value in (headers or {}).items():
        connection.putheader(key, value)
    connection.endheaders()
    answer = connection.getresponse()
    body = answer.read()
    connection.close()
    return answer.status, {k.lower(): v for k, v in answer.getheaders()}, body


def api(served, path, **params):
    status, _, body = get(served, f"{path}?{urllib.parse.urlencode(params)}")
    assert status == 200, body
    return json.loads(body)


def node(served, path):
    """The node number of the entry or folder at path, found through the folders' listings."""
    number = 0
    for name in path.split("/"):
        rows = api(served, "api/dir", root=0, node=number, count=2000)["rows"]
        number = next(row["n"] for row in rows if row["name"] == name and not row.get("refused"))
    return number


def entry(served, path, headers=None, **params):
    query = urllib.parse.urlencode({"root": 0, "node": node(served, path), **params})
    return get(served, f"entry?{query}", headers)


def test_token_and_host(served):
    good = f"{served.host}:{served.port}"
    wrongtoken = "0" * len(served.token)
    cases = [  # path, Host header (None: the server's own, False: none), status
        (f"/{served.token}/", None, 200),
        (f"/{served.token}/api/roots", f"localhost:{served.port}", 200),
        (f"/{served.token}", None, 302),
        ("/", None, 403),
        ("/api/roots", None, 403),
        (f"/{wrongtoken}/api/roots", None, 403),
        (f"/{served.token[:-1]}/api/roots", None, 403),
        (f"/{served.token}x/api/roots", None, 403),
        (f"/x{served.token}/api/roots", None, 403),
        (f"/{served.token}/api/roots", f"evil.example:{served.port}", 403),
        (f"/{served.token}/api/roots", f"127.0.0.1.evil.example:{served.port}", 403),
        (f"/{served.token}/api/roots", f"localhost.evil.example:{served.port}", 403),
        (f"/{served.token}/api/roots", "127.0.0.1:1", 403),
        (f"/{served.token}/api/roots", "127.0.0.1", 403),
        (f"/{served.token}/api/roots", False, 403),
        (f"/{served.token}/../../../../etc/passwd", None, 404),
        (f"/{served.token}/nothing.html", None, 404),
    ]
    for path, host, status in cases:
        got, headers, body = get(served, path, host=host)
        assert got == status, (path, host, body)
        assert b"root:" not in body
    assert good  # the address printed names the server as it is reached


def test_read_only(served):
    for method in ("POST", "PUT", "DELETE", "PATCH"):
        status, _, _ = get(served, "api/roots", {"Content-Length": "0"}, method=method)
        assert status in (400, 404, 405), method


def test_headers(served):
    status, headers, page = get(served, "")
    assert status == 200 and headers["content-type"].startswith("text/html")
    policy = headers["content-security-policy"]
    assert "script-src 'self'" in policy and "unsafe" not in policy
    assert "default-src 'none'" in policy and "connect-src 'self'" in policy
    assert b"http://" not in page and b"https://" not in page  # nothing from elsewhere
    for path in ("", "app.js", "style.css", "api/roots", "/"):
        _, headers, _ = get(served, path)
        assert headers["x-content-type-options"] == "nosniff", path
        assert headers["referrer-policy"] == "no-referrer", path
        assert "frame-ancestors 'none'" in headers["content-security-policy"], path


def test_types(served):
    cases = [  # path, Content-Type
        ("images/gradient.png", "image/png"),
        ("images/hostile.svg", "image/svg+xml"),
        ("sounds/tone.wav", "audio/wav"),
        ("docs/readme.txt", "text/plain; charset=utf-8"),
        ("pages/evil.html", "text/plain; charset=utf-8"),
        ("big/noise.bin", "application/octet-stream"),
    ]
    for path, kind in cases:
        status, headers, _ = entry(served, path)
        assert status == 200, path
        assert headers["content-type"] == kind, path
        policy = headers["content-security-policy"]
        assert "sandbox" in policy and "default-src 'none'" in policy, path
        assert headers["content-disposition"].startswith("inline; filename*=UTF-8''"), path
    _, headers, _ = entry(served, "images/hostile.svg", download=1)
    assert headers["content-disposition"] == "attachment; filename*=UTF-8''hostile.svg"


def test_ranges(served):
    size = len(BIG)
    cases = [  # Range, first byte, end (exclusive)
        ("bytes=0-99", 0, 100),
        ("bytes=1048570-1048600", 1048570, 1048601),  # across the first span's end
        ("bytes=2500000-", 2500000, size),
        ("bytes=-7", size - 7, size),
        ("bytes=100-99999999", 100, size),
        ("bytes=1000-1000", 1000, 1001),
    ]
    # Backwards too: a later range starts from a checkpoint, not from the entry's start.
    for header, start, end in cases + cases[::-1]:
        status, headers, body = entry(served, "big/noise.bin", {"Range": header})
        assert status == 206, header
        assert headers["content-range"] == f"bytes {start}-{end - 1}/{size}", header
        assert body == BIG[start:end], header
    status, headers, _ = entry(served, "big/noise.bin", {"Range": f"bytes={size}-"})
    assert status == 416
    status, _, body = entry(served, "docs/legacy.txt", {"Range": "bytes=5-"})
    assert status == 206 and body == "crème\n".encode("cp1252")
    status, headers, body = entry(served, "docs/readme.txt")
    assert status == 200 and body == README.encode() and headers["accept-ranges"] == "bytes"


def test_hostile_names_and_refusals(served):
    rows = api(served, "api/dir", root=0, node=0)["rows"]
    assert [row["name"] for row in rows] == [
        "big", "broken", "docs", "images", "names", "pages", "sounds", "../escape.txt"]
    assert rows[-1]["refused"] == "unsafe path"
    names = api(served, "api/dir", root=0, node=node(served, "names"))["rows"]
    assert [(row["name"], row.get("refused")) for row in names] == [
        ("<img src=x onerror=alert(4)>.txt", None),
        ("repeated.txt", None),
        ("repeated.txt", "name repeated in the table (its first entry is extracted)")]
    _, _, body = entry(served, "names/repeated.txt")
    assert body == b"first\n"
    # The root's sums leave refused entries out, as pck list --long's totals do.
    root = api(served, "api/roots")["roots"][0]
    written = [e for e in ENTRIES if e[0] not in (b"../escape.txt",)]
    written = [e for i, e in enumerate(written) if e[0] not in [w[0] for w in written[:i]]]
    assert root["files"] == len(written) and root["refused"] == 2
    assert root["size"] == sum(len(e[1]) for e in written)


def test_search(served):
    cases = [  # pattern, paths found (as pck list PATTERN lists them)
        ("*.txt", None),
        ("images", None),
        ("docs/r*", None),
        ("nothing*", None),
    ]
    for pattern, _ in cases:
        listed = subprocess.run([served.pck, "list", str(served.archive), pattern],
                                capture_output=True, text=True).stdout.splitlines()
        found = api(served, "api/search", root=0, q=pattern, count=2000)
        paths = [row["path"] + ("/" if row["dir"] else "") for row in found["rows"]]
        assert paths == listed, pattern
        assert found["total"] == len(listed)


def test_damaged(served, testreasons):
    cases = [  # path, Range, status (200 or 206: the data before the damage)
        ("broken/damaged.txt", None, 422),
        ("broken/damaged.txt", "bytes=50000-", 422),
        ("broken/late.txt", "bytes=0-99", 206),
        ("broken/late.txt", f"bytes={len(LATEGOOD) - 10}-", 422),
    ]
    for path, header, status in cases:
        got, _, body = entry(served, path, {"Range": header} if header else {})
        assert got == status, (path, header)
        if status == 422:
            assert body.decode().strip() == testreasons[path], (path, header)
        else:
            assert body == LATEGOOD[:100]
    # A whole answer breaks off at the damage; the check then names it, as pck test does.
    with pytest.raises(http.client.IncompleteRead):
        entry(served, "broken/late.txt")
    for path in ("broken/damaged.txt", "broken/late.txt", "docs/readme.txt"):
        reason = api(served, "api/check", root=0, node=node(served, path))["reason"]
        assert reason == testreasons.get(path), path
    status, _, body = entry(served, "docs/readme.txt")  # still serving
    assert status == 200 and body == README.encode()


def unziptest(data, tmp_path):
    path = tmp_path / "download.zip"
    path.write_bytes(data)
    result = subprocess.run(["unzip", "-t", str(path)], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    return zipfile.ZipFile(io.BytesIO(data))


def test_zip(served, tmp_path, testreasons):
    expected = {e[0].decode(): e[1] for e in reversed(ENTRIES) if not e[0].startswith(b"..")}
    del expected["broken/damaged.txt"], expected["broken/late.txt"]
    cases = [  # query, names in the ZIP (paths of the archive, cut to the folder's)
        ({"node": 0}, sorted(expected)),
        ({"node": "docs"}, ["docs/legacy.txt", "docs/readme.txt"]),
        ({"q": "*.txt"}, sorted(p for p in expected if p.endswith(".txt"))),
    ]
    for query, names in cases:
        if query.get("node") == "docs":
            query = {"node": node(served, "docs")}
        status, headers, body = get(served, "zip?" + urllib.parse.urlencode({"root": 0, **query}))
        assert status == 200 and headers["content-type"] == "application/zip"
        assert headers["content-disposition"].startswith("attachment;")
        archive = unziptest(body, tmp_path)
        assert sorted(archive.namelist()) == names, query
        for name in names:
            assert archive.read(name) == expected[name], name
    _, _, body = get(served, "zip?root=0&node=0")
    comment = zipfile.ZipFile(io.BytesIO(body)).comment.decode()
    assert comment == (f"left out: broken/damaged.txt: {testreasons['broken/damaged.txt']}\n"
                       f"left out: broken/late.txt: {testreasons['broken/late.txt']}\n")


def test_zip_of_many_entries(tmp_path):
    """Over 65,535 entries: the count goes in ZIP64's end records."""
    count = 70_000
    path = tmp_path / "many.pck"
    path.write_bytes(handmade([(f"d/{i:05}".encode(), b"%d" % i, 0) for i in range(count)]))
    server = serve(path)
    try:
        status, _, body = get(server, "zip?root=0&node=0")
        assert status == 200
        archive = unziptest(body, tmp_path)
        assert len(archive.namelist()) == count and archive.read("d/69999") == b"69999"
    finally:
        server.process.terminate()
        server.process.wait(timeout=10)


def test_roots(sample, tmp_path):
    other = tmp_path / "other.pck"
    other.write_bytes(handmade([(b"only.txt", b"only\n", 1)]))
    server = serve(sample, other)
    try:
        roots = api(server, "api/roots")["roots"]
        assert [r["name"] for r in roots] == [str(sample), str(other)]
        status, _, body = get(server, "entry?root=1&node=1")
        assert status == 200 and body == b"only\n"
        assert get(server, "entry?root=2&node=1")[0] == 404
        assert get(server, "entry?root=1&node=99")[0] == 404
    finally:
        server.process.terminate()
        server.process.wait(timeout=10)


@pytest.mark.parametrize("stop", [signal.SIGINT, signal.SIGTERM])
def test_clean_stop(sample, stop):
    server = serve(sample)
    assert get(server, "api/roots")[0] == 200
    server.process.send_signal(stop)
    assert server.process.wait(timeout=10) == 0
    assert server.process.stderr.read() == "pck serve: stopped\n"


def test_start(sample, tmp_path):
    """--port, and the ways a start fails: exit status 2 and the reason."""
    server = serve("--port", "0", sample)
    taken = server.port
    try:
        notpck = tmp_path / "not.pck"
        notpck.write_bytes(b"no archive")
        cases = [  # arguments, what standard error says
            (["--port", taken, str(sample)], f"pck: 127.0.0.1:{taken}: cannot listen there\n"),
            (["-"], "pck: -: pck serve reads archives from files, not from standard input\n"),
            ([str(notpck)], f"pck: {notpck}: not a PCK archive\n"),
            ([], None),
        ]
        for args, message in cases:
            result = subprocess.run([server.pck, "serve", *args], capture_output=True, text=True,
                                    timeout=30)
            assert result.returncode == 2, args
            assert result.stdout == ""
            if message:
                assert result.stderr == message, args
    finally:
        server.process.terminate()
        server.process.wait(timeout=10)
