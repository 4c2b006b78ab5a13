"""A small HTTP server on 127.0.0.1 for the tests that read archives by ranges: it answers Range
requests and If-Match, counts the bytes of every body it sends, and misbehaves on request."""

import http.server
import threading

import pytest


class Served:
    """What the server holds and how it answers: files {path: bytes}; mode: "" (well), "drop"
    (the connection closes halfway through a body), "short" (a range answered with fewer bytes
    than asked, consistently labelled), "ignore" (ranges ignored: the whole file every time)."""

    def __init__(self):
        self.files = {}
        self.versions = {}
        self.mode = ""
        self.sent = 0
        self.requests = []
        self.lock = threading.Lock()

    def put(self, path, data):
        with self.lock:
            self.files[path] = data
            self.versions[path] = self.versions.get(path, 0) + 1

    def etag(self, path):
        return f'"{path}-{self.versions[path]}"'


def handlerfor(served):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_HEAD(self):
            self.answer(body=False)

        def do_GET(self):
            self.answer(body=True)

        def answer(self, body):
            data = served.files.get(self.path)
            if data is None:
                return self.fail(404)
            etag = served.etag(self.path)
            if self.headers.get("If-Match") not in (None, etag):
                return self.fail(412)
            start, end, status = 0, len(data), 200
            asked = self.headers.get("Range")
            if asked and served.mode != "ignore":
                first, _, last = asked.removeprefix("bytes=").partition("-")
                start, end, status = int(first), min(int(last) + 1, len(data)), 206
            part = data[start:end]
            if served.mode == "short" and status == 206:
                part = part[:len(part) // 2]
                end = start + len(part)
            self.send_response(status)
            self.send_header("Accept-Ranges", "bytes")
            self.send_header("ETag", etag)
            if status == 206:
                self.send_header("Content-Range", f"bytes {start}-{end - 1}/{len(data)}")
            self.send_header("Content-Length", str(len(part)))
            self.end_headers()
            if not body:
                return
            with served.lock:
                served.requests.append((self.path, asked))
                served.sent += len(part)
            if served.mode == "drop":
                self.wfile.write(part[:len(part) // 2])
                self.close_connection = True
                return
            self.wfile.write(part)

        def fail(self, status):
            self.send_response(status)
            self.send_header("Content-Length", "0")
            self.end_headers()

    return Handler


@pytest.fixture
def http_server():
    """(served, base URL): a threaded server on 127.0.0.1, stopped after the test."""
    served = Served()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handlerfor(served))
    server.daemon_threads = True
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield served, f"http://127.0.0.1:{server.server_address[1]}"
    server.shutdown()
    server.server_close()
