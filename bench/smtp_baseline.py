#!/usr/bin/python3
"""Baseline for bench_smtp: Python's smtplib sends the same message bytes to the same server,
either over one connection for all mails (--reuse) or over a connection of its own per mail,
and prints the elapsed and CPU seconds and the connections it opened as JSON."""

import argparse
import json
import smtplib
import ssl
import time

parser = argparse.ArgumentParser()
parser.add_argument("--host", required=True)
parser.add_argument("--port", type=int, required=True)
parser.add_argument("--count", type=int, required=True)
parser.add_argument("--message", required=True)
parser.add_argument("--sender", required=True)
parser.add_argument("--recipient", required=True)
parser.add_argument("--starttls", action="store_true")
parser.add_argument("--cafile")
parser.add_argument("--user", help="log in with this user name")
parser.add_argument("--password", default="")
parser.add_argument("--reuse", action="store_true", help="one connection for all mails")
parser.add_argument("--fresh-context", action="store_true",
                    help="a new SSL context for every connection")
args = parser.parse_args()

with open(args.message, "rb") as f:
    message = f.read()
context = ssl.create_default_context(cafile=args.cafile) if args.starttls else None
connections = 0


def connect():
    global connections, context
    client = smtplib.SMTP(args.host, args.port, timeout=30)
    connections += 1
    if args.starttls:
        if args.fresh_context:
            context = ssl.create_default_context(cafile=args.cafile)
        client.starttls(context=context)
    if args.user:
        client.login(args.user, args.password)
    return client


start = time.perf_counter()
cpu_start = time.process_time()
if args.reuse:
    with connect() as client:
        for _ in range(args.count):
            client.sendmail(args.sender, [args.recipient], message)
else:
    for _ in range(args.count):
        with connect() as client:
            client.sendmail(args.sender, [args.recipient], message)
elapsed = time.perf_counter() - start
cpu = time.process_time() - cpu_start
print(json.dumps({"count": args.count, "seconds": elapsed, "cpu_seconds": cpu,
                  "connections": connections}))
