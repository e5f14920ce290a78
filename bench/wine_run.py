#!/usr/bin/env python3
"""The daily run of a 300-member club under Wine against the same build's --help under Wine and
against the native run in the same minute, plain and over STARTTLS, in alternating rounds
(medians; the ratios are what counts on a shared machine).

    wine_run.py --exe DEPLOY/lindora.exe --native BUILD/bin/lindora --work FOLDER
        [--rounds 5] [--members 300]

WINEPREFIX must name a prefix whose user trusts the SMTP fixture's CA (wine_trust_ca.exe, as
scripts/windows/test.sh does); --certs the fixture's certificate folder of that CA.
"""
import argparse
import json
import os
import sqlite3
import statistics
import subprocess
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WINE_RUN = os.path.join(ROOT, "scripts", "windows", "wine-run.sh")
FIXTURE = os.path.join(ROOT, "tests", "support", "smtp_server.py")
DATE = "2025-03-05"


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def timed(cmd, env):
    full = dict(os.environ)
    full.update(env)
    start = time.perf_counter()
    proc = subprocess.run(cmd, env=full, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=300)
    took = time.perf_counter() - start
    if proc.returncode != 0:
        raise RuntimeError(f"{cmd}: {proc.returncode} {proc.stdout!r} {proc.stderr!r}")
    return took, proc.stdout.decode("utf-8", "replace")


class Fixture:
    def __init__(self, work, name, certs, *options):
        out = os.path.join(work, name)
        os.makedirs(out, exist_ok=True)
        self.proc = subprocess.Popen(["/usr/bin/python3", FIXTURE, "--out", out, "--certs", certs,
                                      "--sink", *options],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode()
        ready = json.loads(line[len("READY "):])
        self.port = ready["port"]

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def make_club(native, data, members, port, security):
    os.makedirs(data, exist_ok=True)
    timed([native, "--dry-run", "--date", "2024-01-02"], {"LINDORA_DATA_DIR": data,
                                                          "QT_QPA_PLATFORM": "offscreen"})
    db = sqlite3.connect(os.path.join(data, "birthdays.sqlite"))
    settings = {"smtp_host": "localhost", "smtp_port": str(port), "smtp_security": security,
                "sender_email": "verein@example.org", "mail_mode": "both",
                "internal_recipients": "vorstand@example.org", "notify_other_members": "0"}
    for key, value in settings.items():
        db.execute("INSERT OR REPLACE INTO settings(key, value) VALUES(?, ?)", (key, value))
    for i in range(members):
        # Three birthdays on the day: three cards and three reminders.
        day, month = (5, 3) if i < 3 else (1 + i % 28, 1 + (i % 11 + 3) % 12 or 1)
        if (day, month) == (5, 3) and i >= 3:
            day = 6
        db.execute("INSERT INTO members(name, email, birthday_day, birthday_month, birthday_year,"
                   " active, note, group_name, created_at, updated_at) VALUES(?, ?, ?, ?, 1980, 1,"
                   " '', '', '2024-01-01T10:00:00', '2024-01-01T10:00:00')",
                   (f"Mitglied {i}", f"m{i}@example.org", day, month))
    db.commit()
    db.close()


def reset_log(data):
    db = sqlite3.connect(os.path.join(data, "birthdays.sqlite"))
    db.execute("DELETE FROM send_log")
    db.commit()
    db.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True, action="append",
                        help="lindora.exe; given twice (before, after) both run in each round")
    parser.add_argument("--native", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--certs", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--security", action="append", choices=["none", "starttls"])
    parser.add_argument("--members", type=int, default=300)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    wine_env = {}
    modes = {"none": [], "starttls": ["--tls", "starttls"]}
    for security in args.security or list(modes):
        options = modes[security]
        server = Fixture(args.work, "sink-" + security, args.certs, *options)
        try:
            nat_data = os.path.join(args.work, "native-" + security)
            win_data = [os.path.join(args.work, f"win{i}-" + security) for i in range(len(args.exe))]
            for data in [nat_data, *win_data]:
                make_club(args.native, data, args.members, server.port, security)
            helps = [[] for _ in args.exe]
            wins = [[] for _ in args.exe]
            natives = []

            def run_native():
                # The native build trusts only the system's CAs: over TLS it is not timed.
                if security != "none":
                    return
                reset_log(nat_data)
                natives.append(timed([args.native, "--check-now", "--date", DATE],
                                     {"LINDORA_DATA_DIR": nat_data, "QT_QPA_PLATFORM": "offscreen",
                                      "SSL_CERT_FILE": os.path.join(args.certs, "ca.pem")})[0])

            def run_wine(i):
                helps[i].append(timed([WINE_RUN, args.exe[i], "--help"], wine_env)[0])
                reset_log(win_data[i])
                wins[i].append(timed([WINE_RUN, args.exe[i], "--check-now", "--date", DATE],
                                     {**wine_env, "LINDORA_DATA_DIR": windows_path(win_data[i])})[0])

            for round_ in range(args.rounds):
                order = list(range(len(args.exe)))
                if round_ % 2:
                    order.reverse()
                run_native()
                for i in order:
                    run_wine(i)
            n = statistics.median(natives) if natives else float("nan")
            for i, exe in enumerate(args.exe):
                h, w = statistics.median(helps[i]), statistics.median(wins[i])
                print(f"{security}: {exe}: {args.members} members, 6 mails: Wine --check-now "
                      f"{w:.2f} s, Wine --help {h:.2f} s (ratio {w / h:.2f}); native "
                      f"--check-now {n:.3f} s (Wine/native {w / n:.1f})", flush=True)
        finally:
            server.stop()


if __name__ == "__main__":
    main()
