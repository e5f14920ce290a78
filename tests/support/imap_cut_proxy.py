#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 in front of an IMAP server, for tests of a connection lost at the
worst moment: once the client has sent an APPEND, the server's tagged OK to it is not passed
on; both connections are closed instead. The server has then stored the mail, and the client
does not know it. Plain IMAP only (it reads the dialogue). Prints "READY <port>"; ends when
its standard input closes or on SIGTERM. The number of answers cut off goes to --count.
"""
import argparse
import re
import socket
import sys
import threading

TAGGED_OK = re.compile(rb"(?:^|\r\n)([A-Za-z0-9]+) OK")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--upstream", type=int, required=True)
    parser.add_argument("--count", required=True)
    args = parser.parse_args()
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    cuts = [0]
    lock = threading.Lock()

    def relay(client):
        server = socket.create_connection(("127.0.0.1", args.upstream))
        append_tag = [None]

        def upward():
            try:
                while True:
                    data = client.recv(65536)
                    if not data:
                        break
                    match = re.search(rb"(?:^|\n)([A-Za-z0-9]+) APPEND ", data)
                    if match:
                        append_tag[0] = match.group(1)
                    server.sendall(data)
            except OSError:
                pass
            finally:
                for s in (server, client):
                    try:
                        s.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass

        threading.Thread(target=upward, daemon=True).start()
        try:
            while True:
                data = server.recv(65536)
                if not data:
                    break
                if append_tag[0] is not None:
                    found = [m for m in TAGGED_OK.finditer(data) if m.group(1) == append_tag[0]]
                    if found:
                        with lock:
                            cuts[0] += 1
                            with open(args.count, "w") as f:
                                f.write(str(cuts[0]))
                        break
                client.sendall(data)
        except OSError:
            pass
        for s in (server, client):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def accept():
        while True:
            client, _ = listener.accept()
            threading.Thread(target=relay, args=(client,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    print("READY %d" % listener.getsockname()[1], flush=True)
    try:
        sys.stdin.buffer.read()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
