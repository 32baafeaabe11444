"""A small https WebDAV stand-in for the upload tests: PUT into ROOT over TLS on
127.0.0.1, an ephemeral port printed on the first line of standard output, each request's
line and Authorization scheme appended to a log.

  webdav_server.py ROOT LOG CERT KEY [--user NAME PASSWORD] [--auth basic|digest]
                   [--answer 307|507|...] [--hang]

A PUT into a folder that does not exist answers 409 Conflict; --answer answers every PUT
with that status (307 with a Location); --hang reads nothing and never answers.
"""
import argparse
import base64
import hashlib
import http.server
import os
import secrets
import ssl
import sys
import threading
import urllib.parse
import urllib.request

parser = argparse.ArgumentParser()
parser.add_argument("root")
parser.add_argument("log")
parser.add_argument("cert")
parser.add_argument("key")
parser.add_argument("--user", nargs=2)
parser.add_argument("--auth", default="basic")
parser.add_argument("--answer", type=int)
parser.add_argument("--hang", action="store_true")
args = parser.parse_args()

log_lock = threading.Lock()
nonce = secrets.token_hex(16)
realm = "zarvo-test"


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def digest_fields(header):
    fields = {}
    for part in urllib.request.parse_http_list(header):
        if "=" in part:
            key, value = part.split("=", 1)
            fields[key.strip()] = value.strip().strip('"')
    return fields



class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *_):
        pass

    def record(self, text):
        with log_lock:
            with open(args.log, "a", encoding="utf-8") as log:
                log.write(text + "\n")

    def answer(self, status, headers=()):
        self.send_response(status)
        for key, value in headers:
            self.send_header(key, value)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def authorized(self):
        if not args.user:
            return True
        header = self.headers.get("Authorization", "")
        scheme, _, rest = header.partition(" ")
        self.record("auth " + (scheme or "none"))
        if args.auth == "basic" and scheme == "Basic":
            try:
                user, _, password = base64.b64decode(rest).decode().partition(":")
            except ValueError:
                return False
            return (user, password) == tuple(args.user)
        if args.auth == "digest" and scheme == "Digest":
            f = digest_fields(rest)
            if f.get("username") != args.user[0] or f.get("nonce") != nonce:
                return False
            ha1 = md5("%s:%s:%s" % (args.user[0], realm, args.user[1]))
            ha2 = md5("%s:%s" % (self.command, f.get("uri", "")))
            expected = md5(":".join([ha1, nonce, f.get("nc", ""), f.get("cnonce", ""), f.get("qop", ""), ha2]))
            return f.get("response") == expected
        return False

    def challenge(self):
        if args.auth == "digest":
            return 'Digest realm="%s", qop="auth", nonce="%s", algorithm=MD5' % (realm, nonce)
        return 'Basic realm="%s"' % realm

    def do_PUT(self):
        self.record("%s %s" % (self.command, self.path))
        if args.hang:
            threading.Event().wait()
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if not self.authorized():
            self.answer(401, [("WWW-Authenticate", self.challenge())])
            return
        if args.answer:
            headers = [("Location", "/elsewhere/")] if 300 <= args.answer < 400 else []
            self.answer(args.answer, headers)
            return
        raw = urllib.parse.unquote_to_bytes(urllib.parse.urlsplit(self.path).path)
        target = os.path.join(args.root.encode(), *[s for s in raw.split(b"/") if s])
        if not os.path.isdir(os.path.dirname(target)):
            self.answer(409)
            return
        with open(target, "wb") as out:
            out.write(body)
        self.answer(201)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(args.cert, args.key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
sys.stdout.close()
server.serve_forever()
