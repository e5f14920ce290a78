#!/usr/bin/python3
"""The Windows program's copy in "Gesendet" under Wine.

Runs lindora.exe --check-now through scripts/windows/wine-run.sh with the mail going to the
SMTP fixture and its copy to a real Dovecot on 127.0.0.1 over STARTTLS (Schannel verifying the
test CA from the Wine user's root store), and checks that the copy is in the sent folder with
the exact bytes the SMTP server took, marked \\Seen, and recorded as filed; a second run files
nothing again.

    sent_copy.py --exe DEPLOY/lindora.exe --helpers BUILD/bin --fixture NATIVE/bin/dovecot_fixture
                 --work FOLDER

Needs WINEPREFIX (scripts/windows/test.sh sets it).
"""

import argparse
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402

DAY = "2024-03-15"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--helpers", required=True)
    parser.add_argument("--fixture", required=True, help="the native dovecot_fixture program")
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    if "WINEPREFIX" not in os.environ:
        sys.exit("sent_copy: set WINEPREFIX")
    exe = os.path.abspath(args.exe)
    deployed = os.path.dirname(exe) != os.path.abspath(args.helpers)
    run = lambda *a, env=None: e2e.wine(exe, *a, env=env, deployed=deployed)  # noqa: E731

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    data = os.path.join(args.work, "data")
    db = os.path.join(data, "birthdays.sqlite")
    env = {"LINDORA_DATA_DIR": e2e.windows_path(data)}
    certs = os.path.join(args.work, "certs")

    smtp = e2e.Fixture(args.work, "mail")
    trusted = e2e.wine(os.path.join(args.helpers, "wine_trust_ca.exe"),
                       e2e.windows_path(os.path.join(certs, "ca.pem")))
    e2e.check(trusted.status == 0, "the test CA is in the Wine user's root store", repr(trusted))
    dovecot = subprocess.Popen([args.fixture], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               env=dict(os.environ, LINDORA_SMTP_CERTIFICATE_DIR=certs,
                                        QT_QPA_PLATFORM="offscreen"))
    try:
        line = dovecot.stdout.readline().decode()
        if not line.startswith("READY "):
            sys.exit(f"sent_copy: Dovecot did not start: {line!r}")
        ready = json.loads(line[len("READY "):])
        sent_dir = os.path.join(ready["maildir"], ".Sent")

        r = run("--dry-run", "--date", "2024-01-02", env=env)
        e2e.check(r.status == 0, "a dry run creates the database", repr(r))
        stored = e2e.wine(os.path.join(args.helpers, "wine_protect_secret.exe"), "geheim")
        e2e.set_settings(db, smtp_host="127.0.0.1", smtp_port=smtp.port, smtp_security="none",
                         sender_email=e2e.SENDER, mail_mode="direct", imap_copy="1",
                         imap_host="localhost", imap_port=ready["imap"],
                         imap_security="starttls", imap_username="lindora",
                         imap_password=stored.out.strip())
        e2e.db_exec(db, "INSERT INTO members(name, email, birthday_day, birthday_month, "
                    "birthday_year, active, note, group_name, created_at, updated_at) "
                    "VALUES(?, ?, 15, 3, 1980, 1, '', '', ?, ?)", e2e.MEMBER_NAME,
                    e2e.MEMBER_MAIL, "2024-01-01T10:00:00", "2024-01-01T10:00:00")

        r = run("--check-now", "--date", DAY, env=env)
        e2e.check(r.status == 0 and r.out == e2e.result_line(1, 1, 0, 0, False),
                  "the scheduled run sends the card", repr(r))
        copies = []
        for sub in ("cur", "new"):
            folder = os.path.join(sent_dir, sub)
            if os.path.isdir(folder):
                copies += [os.path.join(folder, n) for n in sorted(os.listdir(folder))]
        e2e.check(len(copies) == 1, "one copy is in the sent folder", repr(copies))
        if copies:
            with open(copies[0], "rb") as f:
                copy = f.read()
            with open(os.path.join(smtp.out, "0001.eml"), "rb") as f:
                taken = f.read()
            e2e.check(copy == taken, "the copy holds the bytes the SMTP server took",
                      f"{len(copy)} against {len(taken)} bytes")
            e2e.check(copies[0].split(":2,")[-1].count("S") == 1, "the copy is marked \\Seen",
                      copies[0])
        rows = e2e.db_rows(db, "SELECT status, message IS NULL AS emptied FROM sent_copies")
        e2e.check(rows == [{"status": "filed", "emptied": 1}],
                  "the copy is recorded as filed, its bytes no longer kept", repr(rows))

        r = run("--check-now", "--date", DAY, env=env)
        e2e.check(r.status == 0 and r.out == e2e.result_line(1, 0, 1, 0, False),
                  "a second run sends nothing", repr(r))
        again = sum(len(os.listdir(os.path.join(sent_dir, s))) for s in ("cur", "new")
                    if os.path.isdir(os.path.join(sent_dir, s)))
        e2e.check(again == 1, "and files no second copy", repr(again))
    finally:
        dovecot.stdin.close()
        dovecot.wait(timeout=30)
        smtp.stop()
    if e2e.failures:
        sys.exit(f"sent_copy: {len(e2e.failures)} check(s) failed")
    print("sent_copy: all checks passed")


if __name__ == "__main__":
    main()
