#!/usr/bin/python3
"""A local stand-in for the help-desk service, for tests and trying the help desk by hand.

Serves https on 127.0.0.1 with a certificate made by `openssl req` at start; listens on a
free port. Its first line on stdout is JSON: {"port": N, "ca": "<certificate file>",
"site": "https://127.0.0.1:N"}. Then it reads commands from stdin, one JSON object a line,
and answers each with one JSON line:

  {"cmd": "state"}                      the requests, their history and documents
  {"cmd": "reset"}                      ends every failure mode
  {"cmd": "fail", "action": A, "mode": M}  the next requests of action A (or "*": any path)
        fail with M: "status" (HTTP 500), "html" (an HTML page), "stall" (never answers),
        "nolength" (a body without Content-Length), "redirect" (to http), "errors" (the
        service's XML error reply); for GETs also "trickle" (the length and the first 64 KiB,
        then nothing more) and "short" (the length, then half the body and the connection
        closed); mode "" ends it
  {"cmd": "answer", "request": X, "note": T}  a staff note on request X
  {"cmd": "close", "request": X}           closes request X
  {"cmd": "file", "path": P, "data_b64": B}  serves B under the URL path P (feeds, downloads)

Every form posted is logged as a JSON line to --forms (the "body" of add_document as its
length and sha256); each document's zip is saved under --documents/<xRequestHistory>/.
"""
import argparse
import base64
import binascii
import hashlib
import io
import json
import os
import re
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

API = "/support/helpdesk/helpspot_api.php"
LOCK = threading.Lock()
STATE = {"requests": [], "next_request": 1000, "next_history": 5000}
FAIL = {}
FILES = {}
ARGS = None

CATEGORIES = [
    ("1", "Crashes", "1", "0"),
    ("2", "Sound problems", "1", "0"),
    ("3", "Internal only", "0", "0"),
    ("4", "Old category", "1", "1"),
]


def xml_escape(text):
    return (str(text).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def results(body):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<results>' + body + "</results>\n").encode()


def parse_form(content_type, body):
    """The fields of a multipart/form-data body, by name: "body" as a view into `body`, the
    others as bytes. Found by searching the bytes and never copying the large field: the
    email parser takes minutes over a 200 MB attachment, and each copy of it seconds."""
    match = re.search(r'boundary="?([^";]+)"?', content_type)
    if not match:
        return {}
    boundary = b"--" + match.group(1).encode()
    # A delimiter is searched for with the line break after it: bytes.find crawls when the
    # needle ends in a character the Base64 text is full of, and that text has no line breaks.
    between = b"\r\n" + boundary + b"\r\n"
    end = body.rfind(b"\r\n" + boundary + b"--")
    if not body.startswith(boundary + b"\r\n") or end < 0:
        return {}
    view = memoryview(body)
    fields = {}
    start = len(boundary) + 2
    while start <= end:
        stop = body.find(between, start, end + len(between))
        if stop < 0 or stop > end:
            stop = end
        split = body.find(b"\r\n\r\n", start, stop)
        if split >= 0:
            name = re.search(rb'name="([^"]*)"', bytes(view[start:split]))
            if name:
                key = name.group(1).decode("utf-8", "replace")
                payload = view[split + 4:stop]
                fields[key] = payload if key == "body" else payload.tobytes()
        start = stop + len(between)
    return fields


def new_history(request, note, person, public="1"):
    STATE["next_history"] += 1
    event = {"xRequestHistory": str(STATE["next_history"]), "fPublic": public, "tNote": note,
             "xPerson": str(person), "dtGMTChange": str(int(time.time()))}
    request["history"].append(event)
    return event


def find_request(number):
    for request in STATE["requests"]:
        if request["xRequest"] == str(number):
            return request
    return None


def find_history(number):
    for request in STATE["requests"]:
        for event in request["history"]:
            if event["xRequestHistory"] == str(number):
                return request, event
    return None, None


def log_form(fields):
    shown = {}
    for key, value in fields.items():
        if key == "body":
            shown[key] = {"length": len(value), "sha256": hashlib.sha256(value).hexdigest()}
        else:
            shown[key] = value.decode("utf-8", "replace")
    with open(ARGS.forms, "a", encoding="utf-8") as log:
        log.write(json.dumps(shown) + "\n")


def act(fields):
    """Answers (status, body) for a posted form."""
    action = fields.get("action", b"").decode()
    text = {k: v.decode("utf-8", "replace") for k, v in fields.items() if k != "body"}
    if action == "categories":
        return 200, results("".join(
            "<category><xCategory>%s</xCategory><sCategory>%s</sCategory><fAllowPublicSubmit>%s"
            "</fAllowPublicSubmit><fDeleted>%s</fDeleted></category>" % (x, xml_escape(s), p, d)
            for x, s, p, d in CATEGORIES))
    if action == "new":
        if not text.get("sEmail") or not text.get("tBody") or not text.get("xCategory"):
            return 200, errors("missing field")
        STATE["next_request"] += 1
        request = {"xRequest": str(STATE["next_request"]), "sEmail": text["sEmail"], "fOpen": "1",
                   "fields": text, "history": [], "documents": []}
        event = new_history(request, text["tBody"], 0)
        STATE["requests"].append(request)
        return 200, results("<xRequest>%s</xRequest><xRequestHistory>%s</xRequestHistory>"
                            % (request["xRequest"], event["xRequestHistory"]))
    if action == "update":
        request = find_request(text.get("xRequest", ""))
        if request is None or not text.get("tBody"):
            return 200, errors("no such request")
        event = new_history(request, text["tBody"], 0)
        return 200, results("<xRequest>%s</xRequest><xRequestHistory>%s</xRequestHistory>"
                            % (request["xRequest"], event["xRequestHistory"]))
    if action == "list":
        out = []
        for request in STATE["requests"]:
            if request["sEmail"] != text.get("sEmail"):
                continue
            history = "".join(
                "<history_events><xRequestHistory>%s</xRequestHistory><fPublic>%s</fPublic>"
                "<tNote>%s</tNote><xPerson>%s</xPerson><dtGMTChange>%s</dtGMTChange></history_events>"
                % (e["xRequestHistory"], e["fPublic"], xml_escape(e["tNote"]), e["xPerson"], e["dtGMTChange"])
                for e in request["history"])
            out.append("<request><xRequest>%s</xRequest><fOpen>%s</fOpen><history>%s</history></request>"
                       % (request["xRequest"], request["fOpen"], history))
        return 200, results("".join(out))
    if action == "add_document":
        request, event = find_history(text.get("xRequestHistory", ""))
        if request is None:
            return 200, errors("no such history entry")
        try:
            data = binascii.a2b_base64(fields.get("body", b""), strict_mode=True)
        except ValueError:
            return 200, errors("body is not Base64")
        if not zipfile.is_zipfile(io.BytesIO(data)) or text.get("mimetype") != "application/zip":
            return 200, errors("body is not a zip archive")
        folder = os.path.join(ARGS.documents, event["xRequestHistory"])
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, os.path.basename(text.get("name", "document")) + ".zip")
        with open(path, "wb") as out:
            out.write(data)
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            members = archive.namelist()
        request["documents"].append({"xRequestHistory": event["xRequestHistory"], "name": text.get("name"),
                                     "path": path, "members": members})
        return 200, results("<xDocumentId>%d</xDocumentId>" % len(request["documents"]))
    return 200, errors("unknown action")


def errors(text):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<errors><error><id>1</id><description>%s'
            "</description></error></errors>\n" % xml_escape(text)).encode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def failure(self, action):
        with LOCK:
            return FAIL.get(action) or FAIL.get("*")

    def answer(self, status, body, content_type="text/xml; charset=utf-8", length=True):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def fail(self, mode):
        if mode == "status":
            self.answer(500, b"<html><body>Internal error</body></html>", "text/html")
        elif mode == "html":
            self.answer(200, b"<html><body>Maintenance</body></html>", "text/html")
        elif mode == "errors":
            self.answer(200, errors("failed on request"))
        elif mode == "redirect":
            self.send_response(302)
            self.send_header("Location", "http://127.0.0.1:%d%s" % (self.server.server_port, self.path))
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif mode == "stall":
            time.sleep(3600)
        return True

    def do_GET(self):
        mode = self.failure("*")
        if mode and mode not in ("nolength", "trickle", "short"):
            self.fail(mode)
            return
        with LOCK:
            data = FILES.get(self.path.split("?")[0])
        if data is None:
            self.answer(404, b"not found", "text/plain")
            return
        if mode in ("trickle", "short"):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[:65536] if mode == "trickle" else data[:len(data) // 2])
            self.wfile.flush()
            if mode == "trickle":
                time.sleep(3600)
            self.close_connection = True
            return
        self.answer(200, data, "application/octet-stream", length=mode != "nolength")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        # Read in place: reading in one call joins the pieces in a second copy.
        body = bytearray(length)
        view = memoryview(body)
        got = 0
        while got < length:
            n = self.rfile.readinto(view[got:])
            if not n:
                break
            got += n
        view.release()
        del body[got:]
        if self.path.split("?")[0] != API:
            self.answer(404, b"not found", "text/plain")
            return
        fields = parse_form(self.headers.get("Content-Type", ""), body)
        action = fields.get("action", b"").decode()
        with LOCK:
            log_form(fields)
        mode = self.failure(action)
        if mode and mode != "nolength":
            self.fail(mode)
            return
        with LOCK:
            status, reply = act(fields)
        self.answer(status, reply, length=mode != "nolength")


def command(line):
    order = json.loads(line)
    cmd = order.get("cmd")
    with LOCK:
        if cmd == "reset":
            FAIL.clear()
            return {"ok": True}
        if cmd == "state":
            return {"requests": STATE["requests"]}
        if cmd == "fail":
            if order.get("mode"):
                FAIL[order["action"]] = order["mode"]
            else:
                FAIL.pop(order["action"], None)
            return {"ok": True}
        if cmd == "answer":
            request = find_request(order["request"])
            new_history(request, order["note"], 7)
            return {"ok": True}
        if cmd == "close":
            find_request(order["request"])["fOpen"] = "0"
            return {"ok": True}
        if cmd == "file":
            FILES[order["path"]] = base64.b64decode(order["data_b64"])
            return {"ok": True}
    return {"error": "unknown command"}


def make_certificate(folder):
    key = os.path.join(folder, "key.pem")
    cert = os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                    "-addext", "basicConstraints=critical,CA:TRUE"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return key, cert


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", default=None, help="where the certificate, forms and documents go")
    parser.add_argument("--forms", default=None)
    parser.add_argument("--documents", default=None)
    parser.add_argument("--port", type=int, default=0)
    ARGS = parser.parse_args()
    folder = ARGS.folder or tempfile.mkdtemp(prefix="helpdesk-")
    os.makedirs(folder, exist_ok=True)
    ARGS.forms = ARGS.forms or os.path.join(folder, "forms.jsonl")
    ARGS.documents = ARGS.documents or os.path.join(folder, "documents")
    key, cert = make_certificate(folder)
    server = ThreadingHTTPServer(("127.0.0.1", ARGS.port), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    print(json.dumps({"port": port, "ca": cert, "site": "https://127.0.0.1:%d" % port, "folder": folder}), flush=True)
    for line in sys.stdin:
        if line.strip():
            print(json.dumps(command(line)), flush=True)
    server.shutdown()


if __name__ == "__main__":
    main()
