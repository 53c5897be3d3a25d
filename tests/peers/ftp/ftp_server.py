#!/usr/bin/python3
"""FTP peer of the backup tests: pyftpdlib serving one folder to one user.

Every command received is appended to the command log (the password of
PASS replaced by "****"), so tests can check what a client asked for and in
which order. Once listening, the bound port is written to the ready file.

Faults ("--fault CMD:ARG:ACTION[@N]", repeatable; ARG "*" matches any
argument, N the N-th matching command, default the first and every later):
  refuse      answer 550 instead of doing the command
  drop        close the control connection without an answer
  stall       answer nothing, to this command or any later one
  short/long  RETR sends half of the file / the file and 1000 bytes more,
              then reports success
  cut         RETR sends half of the file, then both connections close
  stalldata   RETR sends half of the file, then the data stops flowing
  shortstore  STOR succeeds but the stored file keeps only half its bytes
"""
import argparse
import io
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FileProducer, FTPHandler, ThrottledDTPHandler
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
    ap.add_argument("--fault", action="append", default=[], help="CMD:ARG:ACTION[@N]")
    args = ap.parse_args()
    faults = []
    for f in args.fault:
        cmd, rest = f.split(":", 1)
        arg, action = rest.rsplit(":", 1)
        nth = 0
        if "@" in action:
            action, n = action.split("@")
            nth = int(n)
        faults.append({"cmd": cmd.upper(), "arg": arg, "action": action, "nth": nth, "seen": 0})

    def fault_for(cmd, arg):
        for f in faults:
            if f["cmd"] == cmd and (f["arg"] == "*" or f["arg"] == arg):
                f["seen"] += 1
                if f["nth"] == 0 or f["seen"] == f["nth"]:
                    return f["action"]
        return None
    logging.basicConfig(level=logging.WARNING)

    log = open(args.log, "a", buffering=1, encoding="utf-8", errors="surrogateescape") if args.log else None

    base_dtp = ThrottledDTPHandler if args.rate else DTPHandler

    class FaultDTP(base_dtp):
        stall_at = None

        def writable(self):
            if self.stall_at is not None and self.tot_bytes_sent >= self.stall_at:
                return False
            return super().writable()

    class HalfProducer:
        """Half of the bytes, then what the fault does next."""

        def __init__(self, data, handler):
            self.data = data
            self.handler = handler
            self.sent = False

        def more(self):
            if not self.sent:
                self.sent = True
                return self.data
            return self.after()

    class CutProducer(HalfProducer):
        """Then both connections go."""

        def after(self):
            self.handler.close()
            return b""

    class StallProducer(HalfProducer):
        """Then the data connection stops sending."""

        def after(self):
            if self.handler.data_channel is not None:
                self.handler.data_channel.stall_at = 0
            return b"x"

    class Handler(FTPHandler):
        retr_fault = None
        stalled = False

        def pre_process_command(self, line, cmd, arg):
            if log:
                shown = "****" if cmd == "PASS" else (arg or "")
                log.write((cmd + " " + shown).rstrip() + "\n")
            if self.stalled:
                return
            action = fault_for(cmd, arg or "")
            if action == "refuse":
                self.respond("550 Refused by the fault peer.")
                return
            if action == "drop":
                self.close()
                return
            if action == "stall":
                self.stalled = True
                return
            self.retr_fault = action
            return super().pre_process_command(line, cmd, arg)

        def ftp_RETR(self, file):
            action, self.retr_fault = self.retr_fault, None
            if action not in ("short", "long", "cut", "stalldata"):
                return super().ftp_RETR(file)
            with open(file, "rb") as fd:
                data = fd.read()
            half = data[: len(data) // 2]
            if action == "cut":
                producer = CutProducer(half, self)
            elif action == "stalldata":
                producer = StallProducer(half, self)
            else:
                body = half if action == "short" else data + b"x" * 1000
                producer = FileProducer(io.BytesIO(body), self._current_type)
            self.push_dtp_data(producer, isproducer=True, cmd="RETR")
            return file

        def on_file_received(self, file):
            if self.retr_fault == "shortstore":
                self.retr_fault = None
                size = os.path.getsize(file)
                with open(file, "r+b") as fd:
                    fd.truncate(size // 2)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    Handler.authorizer = authorizer
    Handler.banner = "zqsuite test FTP peer"
    # Names are the server's bytes; no re-encoding on the way.
    Handler.encoding = "utf-8"
    Handler.unicode_errors = "surrogateescape"
    if args.rate:
        FaultDTP.read_limit = args.rate
        FaultDTP.write_limit = args.rate
    Handler.dtp_handler = FaultDTP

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
