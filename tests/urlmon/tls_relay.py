#!/usr/bin/env python3
"""A TLS front for a plain loopback test server.

  python3 tls_relay.py CERT KEY BACKEND_PORT

Listens on a free port of 127.0.0.1, prints exactly "listening on 127.0.0.1:PORT" as its first
line, and for each connection completes the TLS handshake with the given certificate and key,
then passes the decrypted bytes both ways to 127.0.0.1:BACKEND_PORT until either side closes.
A failed handshake just closes that connection. Runs until it is terminated.
"""
import select
import socket
import ssl
import sys
import threading


def pump(tls, plain):
    try:
        while True:
            readable, _, _ = select.select([tls, plain], [], [])
            for src, dst in ((tls, plain), (plain, tls)):
                if src in readable or (src is tls and tls.pending()):
                    data = src.recv(65536)
                    if not data:
                        return
                    dst.sendall(data)
    except (OSError, ssl.SSLError):
        pass
    finally:
        for s in (tls, plain):
            try:
                s.close()
            except OSError:
                pass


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
    pump(tls, plain)


def main(cert, key, backend_port):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print("listening on 127.0.0.1:%d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, context, backend_port), daemon=True).start()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]))
