#!/usr/bin/python3
"""Real servers for the network tests, on 127.0.0.1 and a free port.

  test_servers.py ftp ROOT USER PASSWORD   an FTP server whose one account sees ROOT as "/";
                                           PASSWORD "-" reads it from the first input line
  test_servers.py http ROOT                an HTTP server publishing ROOT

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
    authorizer.add_user(user, password, root, perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.auth_failed_timeout = 0.05  # the default 3 s only slows the refused-login case
    handler.passive_ports = None
    server = FTPServer(("127.0.0.1", 0), handler)
    return server.socket.getsockname()[1], server.serve_forever


def http_server(root):
    import functools
    from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

    class Quiet(SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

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
        port, serve = http_server(sys.argv[2])
    else:
        sys.exit("unknown server kind " + kind)
    threading.Thread(target=exit_when_stdin_closes, daemon=True).start()
    print(port, flush=True)
    serve()


if __name__ == "__main__":
    main()
