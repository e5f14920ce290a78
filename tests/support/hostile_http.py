#!/usr/bin/python3
"""Token endpoints that misbehave, on 127.0.0.1, for the tests of the sign-in's waits.

--mode trickle  answers its status line and headers at once, then one byte of the body every
                --interval seconds, for as long as the client waits
--mode silent   reads the request and never answers
--mode echo     answers 400 with an OAuth error whose description echoes the request: the
                raw form (secrets URL-encoded), every field decoded, the fields as a JSON
                text inside the text, and each value in base64

Prints "READY <port>" once listening and "REQUEST" for every request read; ends when stdin
closes.
"""

import argparse
import base64
import json
import socket
import sys
import threading
import time
import urllib.parse


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        body += chunk
    return body


def serve(conn, args):
    try:
        body = read_request(conn)
        if body is None:
            return
        print("REQUEST", flush=True)
        if args.mode == "silent":
            while conn.recv(65536):
                pass
        elif args.mode == "trickle":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                         b"Content-Length: 100000\r\n\r\n")
            while True:
                time.sleep(args.interval)
                conn.sendall(b" ")
        else:
            raw = body.decode()
            fields = dict(urllib.parse.parse_qsl(raw))
            echoed = " ".join(
                ["raw=" + raw, "decoded=" + " ".join(fields.values()),
                 "json=" + json.dumps(fields).replace("/", "\\/"),
                 "base64=" + " ".join(base64.b64encode(v.encode()).decode()
                                      for v in fields.values())])
            answer = json.dumps({"error": "invalid_request",
                                 "error_description": "echo: " + echoed}).encode()
            conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\n"
                         b"Content-Length: " + str(len(answer)).encode() + b"\r\n"
                         b"Connection: close\r\n\r\n" + answer)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["trickle", "silent", "echo"], required=True)
    parser.add_argument("--interval", type=float, default=1.0)
    args = parser.parse_args()
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)

    def accept():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=serve, args=(conn, args), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    print("READY", listener.getsockname()[1], flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
