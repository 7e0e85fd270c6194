#!/usr/bin/env python3
"""Serves one file to every GET on 127.0.0.1, for tools/bench/download.sh.

    bulk_server.py FILE PORT_FILE

Listens on a port the system picks, writes it to PORT_FILE, and answers each GET (whatever its
path) with 200, a Content-Length and the file's bytes through sendfile, so that the server costs
little next to the client being measured. One thread per connection; keep-alive is honoured.
"""
import os
import socket
import sys
import threading


def serve(conn, path, size):
    with conn:
        buf = b""
        while True:
            while b"\r\n\r\n" not in buf:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                buf += chunk
                if len(buf) > 65536:
                    return
            head, buf = buf.split(b"\r\n\r\n", 1)
            if not head.startswith(b"GET "):
                conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                return
            close = b"connection: close" in head.lower() or b"HTTP/1.0" in head.split(b"\r\n", 1)[0]
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                         b"Content-Length: %d\r\n%s\r\n" % (size, b"Connection: close\r\n" if close else b""))
            with open(path, "rb") as f:
                conn.sendfile(f)
            if close:
                return


def main():
    path, port_file = sys.argv[1], sys.argv[2]
    size = os.stat(path).st_size
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(16)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(srv.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=serve, args=(conn, path, size), daemon=True).start()


if __name__ == "__main__":
    main()
