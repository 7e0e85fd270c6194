"""What the tests' relaying servers share (recording_proxy.py, tests/urlmon/tls_relay.py): a
listener on a free port of 127.0.0.1 that says where it is, one thread a connection, and the
copy of the bytes both ways between two sockets."""
import select
import socket
import threading


def serve_on_loopback(serve, *args):
    """Listens on a free port of 127.0.0.1, prints exactly "listening on 127.0.0.1:PORT" as the
    first line of standard output, and hands each connection to serve(conn, *args) in a thread
    of its own. Runs until the process is terminated."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print("listening on 127.0.0.1:%d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, *args), daemon=True).start()


def pump(a, b):
    """Passes the bytes each socket receives on to the other, until either side closes or fails
    (a TLS socket's errors included). A TLS socket may hold decrypted bytes that select does not
    see; they are read as well. Closes neither socket."""
    try:
        while True:
            readable, _, _ = select.select([a, b], [], [])
            for src, dst in ((a, b), (b, a)):
                if src in readable or (hasattr(src, "pending") and src.pending()):
                    data = src.recv(65536)
                    if not data:
                        return
                    dst.sendall(data)
    except OSError:  # ssl.SSLError is one
        pass


def close(*sockets):
    """Closes each socket given (None is passed over), whatever the others do."""
    for s in sockets:
        if s is not None:
            try:
                s.close()
            except OSError:
                pass
