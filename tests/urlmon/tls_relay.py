#!/usr/bin/env python3
"""A TLS front for a plain loopback test server.

  python3 tls_relay.py CERT KEY BACKEND_PORT

Listens on a free port of 127.0.0.1, prints exactly "listening on 127.0.0.1:PORT" as its first
line, and for each connection completes the TLS handshake with the given certificate and key,
then passes the decrypted bytes both ways to 127.0.0.1:BACKEND_PORT until either side closes.
A failed handshake just closes that connection. Runs until it is terminated.
"""
import pathlib
import socket
import ssl
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "common"))
from relay import close, pump, serve_on_loopback  # noqa: E402


def serve(conn, context, backend_port):
    try:
        tls = context.wrap_socket(conn, server_side=True)
    except (OSError, ssl.SSLError):
        conn.close()
        return
    try:
        plain = socket.create_connection(("127.0.0.1", backend_port))
    except OSError:
        tls.close()
        return
    try:
        pump(tls, plain)
    finally:
        close(tls, plain)


def main(cert, key, backend_port):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    serve_on_loopback(serve, context, backend_port)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]))
