#!/usr/bin/python3
"""FTP peer of the backup tests: pyftpdlib serving one folder to one user.

Every command received is appended to the command log (the password of
PASS replaced by "****"), so tests can check what a client asked for and in
which order. Once listening, the bound port is written to the ready file.
"""
import argparse
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--user", default="zqsuite")
    ap.add_argument("--password", default="")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--log", help="command log file")
    ap.add_argument("--ready", help="file that receives the bound port")
    ap.add_argument("--rate", type=int, default=0, help="bytes per second per transfer (0: unlimited)")
    args = ap.parse_args()
    logging.basicConfig(level=logging.WARNING)

    log = open(args.log, "a", buffering=1, encoding="utf-8", errors="surrogateescape") if args.log else None

    class Handler(FTPHandler):
        def pre_process_command(self, line, cmd, arg):
            if log:
                shown = "****" if cmd == "PASS" else (arg or "")
                log.write((cmd + " " + shown).rstrip() + "\n")
            return super().pre_process_command(line, cmd, arg)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    Handler.authorizer = authorizer
    Handler.banner = "zqsuite test FTP peer"
    # Names are the server's bytes; no re-encoding on the way.
    Handler.encoding = "utf-8"
    if args.rate:
        dtp = ThrottledDTPHandler
        dtp.read_limit = args.rate
        dtp.write_limit = args.rate
        Handler.dtp_handler = dtp

    server = FTPServer((args.host, args.port), Handler)
    server.max_cons = 64
    port = server.socket.getsockname()[1]
    if args.ready:
        tmp = args.ready + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.rename(tmp, args.ready)
    try:
        server.serve_forever(handle_exit=True)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
