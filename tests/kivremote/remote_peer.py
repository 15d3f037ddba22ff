#!/usr/bin/env python3
"""The other side of Kiv's object server in the tests: a client sending one
raw request, and a peer server answering Kiv's remote objects.

Addresses: "tcp:PORT" (127.0.0.1) or "unix:PATH".

  remote_peer.py request ADDRESS [--hold]
      Sends stdin's bytes, reads one reply message and writes its bytes to
      stdout. --hold keeps the connection open after the reply and reports
      on stderr how many ms passed until the server closed it.
  remote_peer.py time ADDRESS COUNT
      Sends stdin's bytes COUNT times, one connection each, and prints the
      longest round trip in ms.
  remote_peer.py serve ADDRESS LOG [KIV_ADDRESS] [--uid=N] [--silent=SELECTOR]
      Answers requests (below) until killed; each request line goes to LOG,
      one line each. KIV_ADDRESS is where Kiv's own server listens (calls back).
      --uid: listens as user N (started as root: a local socket is bound
      first, in the caller's private folder). --silent: requests with that
      selector are logged and never answered.
"""
import os
import socket
import sys
import threading
import time


def connect(address, timeout=10.0):
    kind, _, rest = address.partition(":")
    if kind == "unix":
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(timeout)
        s.connect(rest)
    else:
        s = socket.create_connection(("127.0.0.1", int(rest)), timeout=timeout)
    return s


def become(uid):
    os.setgroups([])
    os.setresgid(uid, uid, uid)
    os.setresuid(uid, uid, uid)


def listen(address, uid=None):
    kind, _, rest = address.partition(":")
    if kind == "unix":
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        if os.path.exists(rest):
            os.unlink(rest)
        s.bind(rest)
        if uid is not None:
            become(uid)  # a local listener's user is who calls listen()
    else:
        if uid is not None:
            become(uid)  # a TCP socket's user is who made it
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", int(rest)))
    s.listen(64)
    return s


def read_message(s):
    """One message: (line bytes without CR LF, content bytes or None, all bytes)."""
    data = b""
    while not data.endswith(b"\n"):
        chunk = s.recv(1)
        if not chunk:
            break
        data += chunk
    line = data.rstrip(b"\r\n")
    content = None
    marker = b"content-length "
    at = line.find(marker)
    if at >= 0:
        length = int(line[at + len(marker):].split(b" ")[0])
        content = b""
        while len(content) < length + 2:
            chunk = s.recv(length + 2 - len(content))
            if not chunk:
                break
            content += chunk
        data += content
        content = content[:length]
    return line, content, data


def message(selector, atoms="", flags=0, content=None):
    head = b"remote "
    if flags:
        head += b"flags %d " % flags
    if content is not None:
        head += b"content-length %d " % len(content)
    head += b"message " + selector.encode()
    if atoms:
        head += b" " + atoms.encode() + b"\0"
    head += b"\r\n"
    if content is not None:
        head += content + b"\r\n"
    return head


def call(address, msg):
    s = connect(address)
    s.sendall(msg)
    line, content, _ = read_message(s)
    s.close()
    return line, content


def request(address, hold):
    s = connect(address)
    s.sendall(sys.stdin.buffer.read())
    if not hold:
        s.shutdown(socket.SHUT_WR)
    _, _, data = read_message(s)
    sys.stdout.buffer.write(data)
    sys.stdout.flush()
    if hold:
        start = time.monotonic()
        s.settimeout(10)
        try:
            while s.recv(1):
                pass
        except OSError:
            pass
        sys.stderr.write("closed after %d ms\n" % int((time.monotonic() - start) * 1000))
    s.close()


def atoms_of(line):
    text = line.split(b" message ", 1)[1]
    parts = text.split(b"\0")[0].split(b" ", 1)
    return parts[0].decode(), (parts[1].decode() if len(parts) > 1 else "")


def serve(address, log_path, kiv_address, uid=None, silent=None):
    log = open(log_path, "a", buffering=1)
    server = listen(address, uid)
    lock = threading.Lock()

    def handle(conn):
        line, content, _ = read_message(conn)
        if b" message " not in line:
            conn.close()
            return
        with lock:
            log.write(line.decode(errors="replace").replace("\0", "") + "\n")
        selector, args = atoms_of(line)
        if selector == silent:
            while conn.recv(1):
                pass
            conn.close()
            return
        words = args.replace('"', "").split(" ")
        reply = b""
        if selector == "object_get":
            name = words[0]
            if name == "missing":
                reply = message("object_get_response", "-1 0")
            elif name == "badselector":
                reply = message("object_new_typed_response", "0 5")
            elif name == "fewatoms":
                reply = message("object_get_response", "0")
            else:
                reply = message("object_get_response", "0 7")
        elif selector == "object_new_typed":
            reply = message("object_new_typed_response", "0 8")
        elif selector == "object_free":
            reply = message("object_free_response", "0")
        elif selector == "object_attr_getvalueof":
            values = "" if words[1] == "none" else " 1 2.5 \"a b\""
            reply = message("object_attr_getvalueof_response", "0" + values)
        elif selector == "object_attr_setvalueof":
            reply = message("object_attr_setvalueof_response", "0")
        elif selector == "object_method_typed":
            method = words[1]
            if method == "echo":
                reply = message("object_method_typed_response", "0 " + args.split(" ", 2)[2])
            elif method == "content":
                size = len(content) if content is not None else -1
                reply = message("object_method_typed_response", "0 %d" % size)
            elif method == "dict":
                reply = message("object_method_typed_response", '0 "dictionary"', content=b'{"a":1,"b":"two"}')
            elif method == "foreign":
                reply = message("object_method_typed_response", '0 "kivremote_noblob"', content=b"xyz")
            elif method == "emptyclass":
                reply = message("object_method_typed_response", '0 ""', content=b"xyz")
            elif method == "callback":
                # Calls Kiv back while Kiv waits for this reply: the flags-0
                # request is served meanwhile, the flags-1 one only later.
                later = connect(kiv_address)
                later.sendall(message("object_method_typed", "1 \"record\" \"flagged\"", flags=1))
                now, _ = call(kiv_address, message("object_method_typed", "1 \"record\" \"plain\""))
                with lock:
                    log.write("callback answered: " + now.decode(errors="replace").replace("\0", "") + "\n")
                conn.sendall(message("object_method_typed_response", "0 1"))
                conn.close()
                line, _, _ = read_message(later)
                later.close()
                with lock:
                    log.write("flagged answered: " + line.decode(errors="replace").replace("\0", "") + "\n")
                return
            else:
                reply = message("object_method_typed_response", "-1 0")
        else:
            reply = message(selector + "_response", "-1")
        try:
            conn.sendall(reply)
        finally:
            conn.close()

    while True:
        conn, _ = server.accept()
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


def main():
    mode = sys.argv[1]
    if mode == "request":
        request(sys.argv[2], "--hold" in sys.argv[3:])
    elif mode == "time":
        msg = sys.stdin.buffer.read()
        longest = 0.0
        for _ in range(int(sys.argv[3])):
            start = time.monotonic()
            call(sys.argv[2], msg)
            longest = max(longest, time.monotonic() - start)
        print("%d" % int(longest * 1000))
    elif mode == "serve":
        options = dict(a[2:].split("=", 1) for a in sys.argv[4:] if a.startswith("--"))
        rest = [a for a in sys.argv[4:] if not a.startswith("--")]
        uid = int(options["uid"]) if "uid" in options else None
        serve(sys.argv[2], sys.argv[3], rest[0] if rest else "", uid, options.get("silent"))
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
