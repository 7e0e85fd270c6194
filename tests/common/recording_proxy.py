#!/usr/bin/env python3
"""A recording HTTP proxy for tests, on loopback only.

  python3 recording_proxy.py LOG [HOST:PORT=BACKEND_PORT ...]

Listens on a free port of 127.0.0.1 and prints exactly "listening on 127.0.0.1:PORT" as its
first line. Every request line it receives is appended to the file LOG as it arrived, one a
line, before anything else is done with it. The routes name the only places it reaches, each a
host and port of a request mapped to a port of 127.0.0.1 (the names need not resolve, and are
never resolved):

- "GET http://HOST:PORT/path HTTP/1.1" (the absolute form a client sends to a proxy) is passed
  on to the backend in origin form ("GET /path HTTP/1.1") with the client's headers, less the
  proxy's own, and "Connection: close"; the backend's answer goes back as it comes.
- "CONNECT HOST:PORT HTTP/1.1" opens a tunnel to the backend: "200 Connection established",
  then the bytes both ways untouched (TLS stays between the client and the backend).
- Anything else, or a host with no route, is answered "502 Bad Gateway".

Runs until it is terminated.
"""
import socket
import sys
import threading

from relay import close, pump, serve_on_loopback

log_lock = threading.Lock()


def record(log, line):
    with log_lock:
        with open(log, "ab") as f:
            f.write(line + b"\n")


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        data += chunk
        if len(data) > 1 << 20:
            return None, b""
    head, rest = data.split(b"\r\n\r\n", 1)
    return head, rest


def bad_gateway(conn):
    conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")


def authority(host_port, default_port):
    """"host:port" in lower case, the default port added where none is given."""
    host, sep, port = host_port.rpartition(":")
    if sep and port.isdigit():
        return host.lower() + ":" + port
    return host_port.lower() + ":" + default_port


def serve(conn, log, routes):
    backend = None
    try:
        head, rest = read_head(conn)
        if head is None:
            return
        lines = head.split(b"\r\n")
        record(log, lines[0])
        parts = lines[0].decode("latin-1").split(" ")
        if len(parts) != 3:
            bad_gateway(conn)
            return
        method, target, version = parts
        if method == "CONNECT":
            port = routes.get(authority(target, "443"))
            if port is None:
                bad_gateway(conn)
                return
            backend = socket.create_connection(("127.0.0.1", port))
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if rest:
                backend.sendall(rest)
            pump(conn, backend)
            return
        if not target.lower().startswith("http://"):
            bad_gateway(conn)
            return
        rest_of_url = target[len("http://"):]
        slash = rest_of_url.find("/")
        host_port, path = (rest_of_url, "/") if slash < 0 else (rest_of_url[:slash], rest_of_url[slash:])
        port = routes.get(authority(host_port, "80"))
        if port is None:
            bad_gateway(conn)
            return
        headers = [h for h in lines[1:]
                   if not h.lower().startswith((b"proxy-connection:", b"proxy-authorization:", b"connection:"))]
        request = b"\r\n".join([("%s %s %s" % (method, path, version)).encode("latin-1")] + headers +
                               [b"Connection: close", b"", b""])
        backend = socket.create_connection(("127.0.0.1", port))
        backend.sendall(request + rest)
        pump(conn, backend)
    except OSError:
        pass
    finally:
        close(conn, backend)


def main(log, route_args):
    routes = {}
    for r in route_args:
        host_port, _, port = r.rpartition("=")
        routes[authority(host_port, "80")] = int(port)
    serve_on_loopback(serve, log, routes)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
