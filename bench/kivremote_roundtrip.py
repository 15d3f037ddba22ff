#!/usr/bin/env python3
"""Round trips of one small request to Kiv's object server, against a python3
server on 127.0.0.1 that reads a request and writes a fixed reply, in the same
run: one client, then 8 concurrent clients, 2,000 round trips each time.

  bench/kivremote_roundtrip.py [path/to/kiv] [--count N]

Prints p50 and p99 (microseconds) of each and their ratios to the python
server's; exits 1 when Kiv is past the limits (one client: p50 <= 3x,
p99 <= 5x; 8 clients: p99 <= 5x).
"""
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

REQUEST = b'remote message object_get "kivremote_unbound"\0\r\n'
REPLY = b"remote message object_get_response -1 0\0\r\n"


def free_port_pair():
    for _ in range(50):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        t = socket.socket()
        try:
            t.bind(("127.0.0.1", port + 1))
            return port
        except OSError:
            pass
        finally:
            t.close()
    raise SystemExit("no free port pair")


def python_server(port, ready):
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", port))
    srv.listen(128)
    ready.set()

    def handle(conn):
        data = b""
        while not data.endswith(b"\n"):
            chunk = conn.recv(4096)
            if not chunk:
                break
            data += chunk
        conn.sendall(REPLY)
        while conn.recv(4096):
            pass
        conn.close()

    while True:
        conn, _ = srv.accept()
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


def round_trip(port):
    start = time.perf_counter()
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    s.sendall(REQUEST)
    data = b""
    while not data.endswith(b"\n"):
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    s.close()
    elapsed = time.perf_counter() - start
    if data != REPLY:
        raise SystemExit("unexpected reply %r" % data)
    return elapsed


def measure(port, count, clients):
    times = []
    lock = threading.Lock()

    def run(n):
        mine = [round_trip(port) for _ in range(n)]
        with lock:
            times.extend(mine)

    # A few to warm both sides up.
    for _ in range(20):
        round_trip(port)
    threads = [threading.Thread(target=run, args=(count // clients,)) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    times.sort()
    return times[len(times) // 2] * 1e6, times[min(len(times) - 1, int(len(times) * 0.99))] * 1e6


def main():
    args = sys.argv[1:]
    count = 2000
    if "--count" in args:
        i = args.index("--count")
        count = int(args[i + 1])
        del args[i:i + 2]
    here = os.path.dirname(os.path.abspath(__file__))
    kiv = args[0] if args else os.path.join(here, "..", "build", "bin", "kiv")
    port = free_port_pair()
    ready = threading.Event()
    threading.Thread(target=python_server, args=(port + 1, ready), daemon=True).start()
    ready.wait()
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, TMPDIR=tmp, HOME=tmp, XDG_CONFIG_HOME=tmp)
        env.pop("DISPLAY", None)
        proc = subprocess.Popen([kiv, "-nogui", "/sms", str(port)], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 30
            while True:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    if time.monotonic() > deadline:
                        raise SystemExit("kiv did not listen")
                    time.sleep(0.02)
            ok = True
            for clients, limits in ((1, (3, 5)), (8, (None, 5))):
                py = measure(port + 1, count, clients)
                kv = measure(port, count, clients)
                r50, r99 = kv[0] / py[0], kv[1] / py[1]
                print("%d client%s, %d round trips: kiv p50 %.0f us p99 %.0f us; python p50 %.0f us p99 %.0f us; "
                      "ratio p50 %.2f p99 %.2f" % (clients, "" if clients == 1 else "s", count, kv[0], kv[1], py[0],
                                                   py[1], r50, r99))
                if (limits[0] and r50 > limits[0]) or r99 > limits[1]:
                    ok = False
            sys.exit(0 if ok else 1)
        finally:
            proc.terminate()
            proc.wait(timeout=15)


if __name__ == "__main__":
    main()
