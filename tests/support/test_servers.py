#!/usr/bin/python3
"""Real servers for the network tests, on 127.0.0.1 and a free port.

  test_servers.py ftp ROOT USER PASSWORD   an FTP server whose one account sees ROOT as "/";
                                           PASSWORD "-" reads it from the first input line
  test_servers.py http ROOT [MODE]         an HTTP server publishing ROOT; MODE spoils every file
                                           it serves: "500" answers 500, "cut" promises the whole
                                           length and closes after half, "stall" sends half and
                                           then nothing, "slow" sends it all at about 4 KB/s
  OX_FTP_READ_LIMIT=N (environment)        the FTP server takes uploads at N bytes a second
  OX_FTP_PERM=LETTERS (environment)        the account's pyftpdlib permissions (default all of
                                           "elradfmwMT"; without "f" every rename is refused)

Prints the port on one line once the server listens, then serves until its standard input
closes, so a test that dies never leaves a server behind.
"""
import logging
import os
import sys
import threading


def exit_when_stdin_closes():
    sys.stdin.buffer.read()
    os._exit(0)


def ftp_server(root, user, password):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer

    logging.basicConfig(level=logging.DEBUG if os.environ.get("OX_FTP_VERBOSE") else logging.WARNING)
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm=os.environ.get("OX_FTP_PERM", "elradfmwMT"))
    handler = FTPHandler
    limit = int(os.environ.get("OX_FTP_READ_LIMIT", "0"))
    if limit:
        from pyftpdlib.handlers import ThrottledDTPHandler
        dtp = ThrottledDTPHandler
        dtp.read_limit = limit
        handler.dtp_handler = dtp
    handler.authorizer = authorizer
    handler.auth_failed_timeout = 0.05  # the default 3 s only slows the refused-login case
    handler.passive_ports = None
    server = FTPServer(("127.0.0.1", 0), handler)
    return server.socket.getsockname()[1], server.serve_forever


def http_server(root, mode=None):
    import functools
    import time
    from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

    class Quiet(SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            path = self.translate_path(self.path)
            if mode is None or not os.path.isfile(path):
                return SimpleHTTPRequestHandler.do_GET(self)
            if mode == "500":
                return self.send_error(500)
            with open(path, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            half = body[: len(body) // 2]
            if mode == "cut":
                self.wfile.write(half)
                self.wfile.flush()
                self.close_connection = True
            elif mode == "stall":
                self.wfile.write(half)
                self.wfile.flush()
                time.sleep(600)
            elif mode == "slow":
                for i in range(0, len(body), 512):
                    self.wfile.write(body[i : i + 512])
                    self.wfile.flush()
                    time.sleep(0.125)

    server = ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=root))
    return server.server_address[1], server.serve_forever


def main():
    kind = sys.argv[1]
    if kind == "ftp":
        root, user, password = sys.argv[2:5]
        if password == "-":  # kept off the command line, where any user could read it
            password = sys.stdin.readline().rstrip("\n")
        port, serve = ftp_server(root, user, password)
    elif kind == "http":
        port, serve = http_server(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None)
    else:
        sys.exit("unknown server kind " + kind)
    threading.Thread(target=exit_when_stdin_closes, daemon=True).start()
    print(port, flush=True)
    serve()


if __name__ == "__main__":
    main()
