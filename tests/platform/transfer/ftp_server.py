"""A small FTP server for the upload tests: pyftpdlib on 127.0.0.1, an ephemeral port
printed on the first line of standard output, every command line appended to a log.

  ftp_server.py ROOT LOG [--tls CERT KEY] [--user NAME PASSWORD] [--anonymous]
                [--after-data "552 Disk full."]
"""
import argparse
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer

parser = argparse.ArgumentParser()
parser.add_argument("root")
parser.add_argument("log")
parser.add_argument("--tls", nargs=2)
parser.add_argument("--user", nargs=2)
parser.add_argument("--anonymous", action="store_true")
parser.add_argument("--after-data")
args = parser.parse_args()

log = open(args.log, "a", encoding="utf-8")

authorizer = DummyAuthorizer()
if args.user:
    authorizer.add_user(args.user[0], args.user[1], args.root, perm="elradfmw")
if args.anonymous:
    authorizer.add_anonymous(args.root, perm="elradfmw")


def data_handler(base):
    class Data(base):
        # libcurl starts the data channel's TLS before it sends STOR; pyftpdlib 1.5.7 does not
        # read the handshake then and drops the connection.
        def readable(self):
            if getattr(self, "_ssl_accepting", False):
                return True
            return super().readable()

        def close(self):
            if args.after_data and self.receive and self._resp and self._resp[0].startswith("226"):
                self._resp = (args.after_data, self._resp[1])
            super().close()

    return Data


def control_handler(base, data):
    class Control(base):
        dtp_handler = data

        def pre_process_command(self, line, cmd, arg):
            log.write(line + "\n")
            log.flush()
            super().pre_process_command(line, cmd, arg)

    return Control


if args.tls:
    handler = control_handler(TLS_FTPHandler, data_handler(TLS_DTPHandler))
    handler.certfile = args.tls[0]
    handler.keyfile = args.tls[1]
    handler.tls_control_required = True
    handler.tls_data_required = True
else:
    handler = control_handler(FTPHandler, data_handler(DTPHandler))
handler.authorizer = authorizer

server = FTPServer(("127.0.0.1", 0), handler)
print(server.address[1], flush=True)
sys.stdout.close()
server.serve_forever()
