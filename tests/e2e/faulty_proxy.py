#!/usr/bin/env python3
"""A TCP proxy on 127.0.0.1 between the overlays and the league site, for scripts/test-league.

Usage: faulty_proxy.py TARGET_PORT CONTROL_FILE

Prints "PORT <n>" once it listens, then one line per connection it spoils. Each accepted
connection reads CONTROL_FILE ("<serial> <mode> <count>"); a new serial arms <mode> for the next
<count> connections, after which the proxy passes everything through again:
  pass        both ways, untouched;
  stall       the request is forwarded but for its last bytes, so the site holds an upload half
              read ("stalled"); when the site's side closes, the client's does too;
  drop-reply  the whole request is forwarded and the site's reply read, then the client's
              connection is reset without it: the site stored the lap, the client never heard.
"""
import socket
import struct
import sys
import threading

target_port = int(sys.argv[1])
control_file = sys.argv[2]
lock = threading.Lock()
armed = {"serial": None, "mode": "pass", "left": 0}


def log(text):
    with lock:
        print(text, flush=True)


def next_mode():
    try:
        with open(control_file, encoding="ascii") as f:
            serial, mode, count = f.read().split()
    except (OSError, ValueError):
        serial, mode, count = None, "pass", "0"
    with lock:
        if serial is not None and serial != armed["serial"]:
            armed.update(serial=serial, mode=mode, left=int(count))
        if armed["left"] > 0:
            armed["left"] -= 1
            return armed["mode"]
        return "pass"


def read_request(sock):
    """The whole first request (headers and a Content-Length body), or what came before EOF."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk
    head, _, _ = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    total = len(head) + 4 + length
    while len(data) < total:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    return data


def pump(src, dst):
    try:
        while True:
            chunk = src.recv(65536)
            if not chunk:
                break
            dst.sendall(chunk)
    except OSError:
        pass
    try:
        dst.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def reset(sock):
    # SO_LINGER with a zero time: close() sends RST, the peer's read fails at once.
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def serve(client):
    mode = next_mode()
    try:
        site = socket.create_connection(("127.0.0.1", target_port), timeout=5)
        site.settimeout(None)
    except OSError:
        log("site unreachable")
        reset(client)
        return
    try:
        if mode == "pass":
            back = threading.Thread(target=pump, args=(site, client), daemon=True)
            back.start()
            pump(client, site)
            back.join()
        elif mode == "stall":
            request = read_request(client)
            site.sendall(request[: max(0, len(request) - 8)])
            log("stalled")
            try:
                while site.recv(65536):  # until the site's side goes away
                    pass
            except OSError:
                pass
            reset(client)
            log("stall ended")
        elif mode == "drop-reply":
            site.sendall(read_request(client))
            reply = b""
            while b"\r\n" not in reply:
                chunk = site.recv(65536)
                if not chunk:
                    break
                reply += chunk
            reset(client)
            log("dropped " + reply.split(b"\r\n")[0].decode("latin-1"))
    except OSError as e:
        log(f"connection error: {e}")
    finally:
        for s in (client, site):
            try:
                s.close()
            except OSError:
                pass


def main():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    log(f"PORT {listener.getsockname()[1]}")
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client,), daemon=True).start()


if __name__ == "__main__":
    main()
