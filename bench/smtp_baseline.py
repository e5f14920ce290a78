#!/usr/bin/python3
"""Baseline for bench_smtp: Python's smtplib sends the same message bytes to the same server,
one connection per mail, and prints the elapsed seconds as JSON."""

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
parser.add_argument("--fresh-context", action="store_true",
                    help="a new SSL context for every mail, as SmtpMailer, which keeps no state")
args = parser.parse_args()

with open(args.message, "rb") as f:
    message = f.read()
context = ssl.create_default_context(cafile=args.cafile) if args.starttls else None

start = time.perf_counter()
for _ in range(args.count):
    with smtplib.SMTP(args.host, args.port, timeout=30) as client:
        if args.starttls:
            if args.fresh_context:
                context = ssl.create_default_context(cafile=args.cafile)
            client.starttls(context=context)
        client.sendmail(args.sender, [args.recipient], message)
elapsed = time.perf_counter() - start
print(json.dumps({"count": args.count, "seconds": elapsed}))
