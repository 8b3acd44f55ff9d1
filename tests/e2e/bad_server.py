"""A stand-in for the exchange on its own port, misbehaving as a bad network
does: it refuses, resets before or after the TLS handshake, accepts and never
answers, completes the handshake and never answers, stops in the middle of an
answer, answers 500, or passes every connection through to the real site
(which then runs on another port). The behaviour can be changed at any time,
and flap() alternates between "up" and "refuse".

Listens on 127.0.0.1 and ::1, as the site does for "localhost"."""

import socket
import ssl
import struct
import threading
import time

MODES = ("refuse", "reset-before", "reset-after", "hang", "handshake-hang", "mid-load", "500", "up")


def _reset(sock):
    """Closes with a reset rather than an orderly end."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    sock.close()


class BadServer:
    def __init__(self, port, cert, key, upstream_port):
        self.port = port
        self.upstream_port = upstream_port
        self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.ctx.load_cert_chain(cert, key)
        self.mode = "refuse"
        self._lock = threading.Lock()
        self._listeners = []
        self._held = []  # connections kept open without an answer
        self._passing = []  # connections passed through to the site, both ends
        self._closed = False
        self._flapper = None
        self.set_mode("refuse")

    # ---- listening --------------------------------------------------------

    def _listen(self):
        for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
            try:
                sock = socket.socket(family)
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                if family == socket.AF_INET6:
                    sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
                sock.bind((host, self.port))
                sock.listen(64)
            except OSError:
                if family == socket.AF_INET:
                    raise
                continue
            self._listeners.append(sock)
            threading.Thread(target=self._serve, args=(sock,), daemon=True).start()

    def _unlisten(self):
        for sock in self._listeners:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()
        self._listeners = []

    def set_mode(self, mode):
        assert mode in MODES, mode
        with self._lock:
            self.mode = mode
            if mode == "refuse":
                self._unlisten()
            elif not self._listeners and not self._closed:
                self._listen()
            if mode != "hang" and mode != "handshake-hang":
                for conn in self._held:
                    _reset(conn)
                self._held = []
            # A site that goes away takes its open connections with it: a
            # kept-alive connection must not reach the site behind the mode.
            if mode != "up":
                for conn in self._passing:
                    _reset(conn)
                self._passing = []

    def flap(self, up_seconds=2.0, down_seconds=2.0):
        """Up and down in turn until set_mode or close."""
        self._flapper = object()
        token = self._flapper

        def run():
            while self._flapper is token and not self._closed:
                self.set_mode("up")
                time.sleep(up_seconds)
                if self._flapper is not token:
                    return
                self.set_mode("refuse")
                time.sleep(down_seconds)

        threading.Thread(target=run, daemon=True).start()

    def steady(self, mode):
        """Stops flapping and stays in mode."""
        self._flapper = None
        self.set_mode(mode)

    def close(self):
        self._closed = True
        self._flapper = None
        with self._lock:
            self._unlisten()
            for conn in self._held + self._passing:
                _reset(conn)
            self._held = []
            self._passing = []

    def _serve(self, sock):
        while True:
            try:
                conn, _ = sock.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(conn, self.mode), daemon=True).start()

    # ---- answering --------------------------------------------------------

    def _hold(self, conn):
        with self._lock:
            self._held.append(conn)

    def _answer(self, conn, mode):
        try:
            if mode == "reset-before":
                _reset(conn)
            elif mode == "hang":
                self._hold(conn)
            elif mode == "up":
                self._pass_through(conn)
            else:
                conn.settimeout(10)
                tls = self.ctx.wrap_socket(conn, server_side=True)
                tls.settimeout(None)
                if mode == "reset-after":
                    _reset(tls)
                elif mode == "handshake-hang":
                    self._hold(tls)
                elif mode == "mid-load":
                    tls.recv(65536)
                    tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100000\r\n"
                                b"Cache-Control: no-store\r\n\r\n<!doctype html><title>Zorvan</title><!--" + b"x" * 8192)
                    time.sleep(0.5)
                    _reset(tls)
                elif mode == "500":
                    tls.recv(65536)
                    body = b"<!doctype html><title>Zorvan Exchange</title><body>exchange error 500</body>"
                    tls.sendall(b"HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\n"
                                b"Cache-Control: no-store\r\nConnection: close\r\nContent-Length: "
                                + str(len(body)).encode() + b"\r\n\r\n" + body)
                    tls.close()
                else:
                    _reset(tls)
        except (OSError, ssl.SSLError):
            try:
                conn.close()
            except OSError:
                pass

    def _pass_through(self, conn):
        try:
            upstream = socket.create_connection(("127.0.0.1", self.upstream_port), timeout=10)
            upstream.settimeout(None)
        except OSError:
            conn.close()
            return
        with self._lock:
            if self.mode != "up":
                _reset(conn)
                upstream.close()
                return
            self._passing += [conn, upstream]

        def pump(src, dst):
            try:
                while True:
                    data = src.recv(65536)
                    if not data:
                        break
                    dst.sendall(data)
            except OSError:
                pass
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

        threading.Thread(target=pump, args=(upstream, conn), daemon=True).start()
        pump(conn, upstream)
