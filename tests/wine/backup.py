#!/usr/bin/python3
"""A backup and a restore through the Windows program's command line under Wine.

Day 1's copy is made with --backup; then day 2's card is recorded as sent; --restore puts the
day-1 copy back. The restored database has the copy's members, keeps the replaced one as a
backup in Sicherungen, carries the card's send-log entry over, and --plan for day 2 shows the
card as sent: no run would send it again. A copy of a newer program version is refused.
    backup.py --exe BUILD/bin/lindora.exe --work FOLDER
Needs WINEPREFIX (scripts/windows/test.sh sets it).
"""
import argparse
import os
import shutil
import sqlite3
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE_RUN = os.path.join(ROOT, "scripts", "windows", "wine-run.sh")
CALL_TIMEOUT = 180
failures = []


def check(ok, what, detail=""):
    print(("ok   " if ok else "FAIL ") + what + ("" if ok or not detail else f"\n     {detail}"))
    if not ok:
        failures.append(what)
    return ok


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    data = os.path.join(work, "data")
    os.makedirs(data)
    env = dict(os.environ, LINDORA_DATA_DIR=windows_path(data))

    def run(*options):
        proc = subprocess.run([WINE_RUN, args.exe, *options], env=env, capture_output=True,
                              timeout=CALL_TIMEOUT)
        return proc.returncode, proc.stdout.decode("utf-8", "replace"), \
            proc.stderr.decode("utf-8", "replace")

    status, out, err = run("--dry-run", "--date", "2025-03-01")
    check(status == 0, "the database is created", err)
    db = os.path.join(data, "birthdays.sqlite")
    with sqlite3.connect(db) as conn:
        conn.execute("INSERT INTO members (name, email, birthday_day, birthday_month, created_at,"
                     " updated_at) VALUES ('Anna Berg', 'anna@example.org', 5, 3,"
                     " '2025-03-01T10:00:00', '2025-03-01T10:00:00')")
        conn.execute("UPDATE settings SET value = 'verein@example.org' WHERE key = 'sender_email'")
    copy = os.path.join(work, "tag1.sqlite")
    status, out, err = run("--backup", windows_path(copy))
    check(status == 0 and out.startswith("Gesichert: "), "--backup makes a copy", out + err)
    with sqlite3.connect(copy) as conn:
        check(conn.execute("PRAGMA integrity_check").fetchone()[0] == "ok", "the copy is sound")

    # Day 2: the card went out; afterwards the member was renamed.
    with sqlite3.connect(db) as conn:
        conn.execute("INSERT INTO send_log (member_id, member_name, recipient_email, send_type,"
                     " event_date, status, sent_at) VALUES (1, 'Anna Berg', 'anna@example.org',"
                     " 'direct', '2025-03-05', 'sent', '2025-03-05T08:00:05')")
        conn.execute("UPDATE members SET name = 'Anna Neu'")

    status, out, err = run("--restore", windows_path(copy))
    check(status == 0, "--restore succeeds", out + err)
    check("Ersetzt wird die Datenbank" in out and "(1 Mitglied," in out,
          "--restore names what it replaces", out)
    check("1 Eintrag des Versandprotokolls wurde übernommen" in out,
          "--restore carries the card's entry", out)
    with sqlite3.connect(db) as conn:
        check(conn.execute("SELECT name FROM members").fetchall() == [("Anna Berg",)],
              "the members come from the copy")
        check(conn.execute("SELECT count(*) FROM send_log WHERE status = 'sent'").fetchone()[0]
              == 1, "the send log keeps the card")
    kept = [name for name in os.listdir(os.path.join(data, "Sicherungen"))
            if name.endswith("-vor-wiederherstellung.sqlite")]
    check(len(kept) == 1, "the replaced database is kept in Sicherungen", str(kept))

    status, out, err = run("--plan", "--date", "2025-03-05")
    check(status == 0 and "anna@example.org" in out and out.rstrip().endswith("\tsent"),
          "day 2's plan shows the card as sent", out + err)

    newer = os.path.join(work, "neuer.sqlite")
    shutil.copy(copy, newer)
    with sqlite3.connect(newer) as conn:
        conn.execute("PRAGMA user_version = 99")
    status, out, err = run("--restore", windows_path(newer))
    check(status == 1 and "neueren Version" in err, "a copy of a newer version is refused",
          out + err)

    print(f"{len(failures)} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
