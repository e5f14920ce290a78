#!/usr/bin/python3
"""The Windows program end to end under Wine.

Starts lindora.exe (normally from the deploy folder, so that the folder is shown to be
complete) through scripts/windows/wine-run.sh against the real SMTP fixture on 127.0.0.1 and
checks what a user and the scheduled task see: the result line and exit status, the mails as
Python's email package reads them, the send log, the password kept with DPAPI, and the
command-line errors.

    e2e.py --exe DEPLOY/lindora.exe --helpers BUILD/bin --work FOLDER [--security starttls|none]

With "starttls" the fixture's throwaway CA is added to the Wine user's root store, so that
Schannel verifies the server as it would any other; "none" uses the fixture's plain mode with
AUTH. Needs WINEPREFIX (scripts/windows/test.sh sets it).
"""

import argparse
import base64
import json
import os
import re
import shlex
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE_RUN = os.path.join(ROOT, "scripts", "windows", "wine-run.sh")
FIXTURE = os.path.join(ROOT, "tests", "support", "smtp_server.py")
PYTHON = "/usr/bin/python3"
# Seconds one start of a Windows program may take: generous, since a 2-core machine running
# Wine is slow, but short enough that a program that never ends is found.
CALL_TIMEOUT = 180

USER, PASSWORD = "lindora", "geheim-ÄÖÜ-1"
SENDER = "verein@example.org"
BOARD = "vorstand@example.org"
MEMBER_NAME, MEMBER_MAIL = "Jürgen Müller", "juergen@example.org"
BIRTHDAY = "2024-03-15"

# An 8 x 8 JPEG: the card picture, read through the deployed JPEG plugin.
CARD_JPEG = base64.b64decode(
    "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAYEBQYFBAYGBQYHBwYIChAKCgkJChQODwwQFxQYGBcUFhYaHSUfGhsj"
    "HBYWICwgIyYnKSopGR8tMC0oMCUoKSj/2wBDAQcHBwoIChMKChMoGhYaKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgo"
    "KCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCj/wAARCAAIAAgDASIAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAA"
    "AAb/xAAUEAEAAAAAAAAAAAAAAAAAAAAA/8QAFQEBAQAAAAAAAAAAAAAAAAAABgf/xAAUEQEAAAAAAAAAAAAAAAAA"
    "AAAA/9oADAMBAAIRAxEAPwCkATcyf//Z")

failures = []


def check(ok, what, detail=""):
    if ok:
        print(f"ok   {what}")
    else:
        print(f"FAIL {what}" + (f"\n     {detail}" if detail else ""))
        failures.append(what)
    return ok


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Result:
    def __init__(self, proc):
        self.status = proc.returncode
        # Byte for byte: the program writes UTF-8 with LF line ends on Windows too.
        self.out = proc.stdout.decode("utf-8", "replace")
        self.err = proc.stderr.decode("utf-8", "replace")

    def __repr__(self):
        return f"status={self.status} stdout={self.out!r} stderr={self.err!r}"


def wine(exe, *args, env=None, deployed=False):
    full = dict(os.environ)
    full.pop("LINDORA_DATA_DIR", None)
    full.update(env or {})
    if deployed:
        full["LINDORA_WINE_DEPLOYED"] = "1"
    else:
        full.pop("LINDORA_WINE_DEPLOYED", None)
    # A session of its own, so that a program that does not end is ended with its wrapper.
    with subprocess.Popen([WINE_RUN, exe, *args], env=full, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          start_new_session=True) as child:
        try:
            out, err = child.communicate(timeout=CALL_TIMEOUT)
            proc = subprocess.CompletedProcess(child.args, child.returncode, out, err)
        except subprocess.TimeoutExpired:
            # A finding of its own, not the end of the check. Under Wine it is mostly Wine's
            # exit hang (the work done, one thread left waiting in the Wine server), which
            # scripts/windows/test.sh answers by running the whole check once more; the marker
            # below is what it looks for.
            os.killpg(child.pid, signal.SIGKILL)
            out, err = child.communicate()
            proc = subprocess.CompletedProcess(
                child.args, -1, out, err + f"[did not end in {CALL_TIMEOUT} s]".encode())
    return Result(proc)


class Fixture:
    """The SMTP server of the tests, in one of its modes, until stop()."""

    def __init__(self, work, name, *options):
        self.out = os.path.join(work, name)
        os.makedirs(self.out, exist_ok=True)
        self.proc = subprocess.Popen(
            [PYTHON, FIXTURE, "--out", self.out, "--certs", os.path.join(work, "certs"),
             *options],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("READY "):
            raise RuntimeError(f"the SMTP fixture did not start: {line!r}")
        ready = json.loads(line[len("READY "):])
        self.port, self.ca = ready["port"], ready["ca"]

    def messages(self):
        names = sorted(n for n in os.listdir(self.out) if n[:4].isdigit() and n.endswith(".json"))
        result = []
        for n in names:
            with open(os.path.join(self.out, n), encoding="utf-8") as f:
                result.append(json.load(f))
        return result

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def db_rows(db, sql, *params):
    with sqlite3.connect(db) as con:
        con.row_factory = sqlite3.Row
        return [dict(r) for r in con.execute(sql, params)]


def db_exec(db, sql, *params):
    con = sqlite3.connect(db)
    try:
        con.execute("PRAGMA busy_timeout = 5000")
        con.execute(sql, params)
        con.commit()
    finally:
        con.close()


def set_settings(db, **values):
    for key, value in values.items():
        db_exec(db, "INSERT INTO settings(key, value) VALUES(?, ?) "
                "ON CONFLICT(key) DO UPDATE SET value = excluded.value", key, str(value))


def parts(tree):
    yield tree
    for part in tree.get("parts", []):
        yield from parts(part)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def result_line(due, sent, skipped, failed, dry_run, paused=False):
    return (f"due={due} sent={sent} skipped={skipped} failed={failed} "
            f"dry_run={dry_run} paused={paused}\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True, help="lindora.exe, best from the deploy folder")
    parser.add_argument("--helpers", required=True, help="folder of wine_protect_secret.exe")
    parser.add_argument("--work", required=True)
    parser.add_argument("--security", choices=["starttls", "none"], default="starttls")
    args = parser.parse_args()
    if "WINEPREFIX" not in os.environ:
        sys.exit("e2e: set WINEPREFIX")
    exe = os.path.abspath(args.exe)
    protect = os.path.join(args.helpers, "wine_protect_secret.exe")
    trust = os.path.join(args.helpers, "wine_trust_ca.exe")
    deployed = os.path.dirname(exe) != os.path.abspath(args.helpers)
    run = lambda *a, env=None: wine(exe, *a, env=env, deployed=deployed)  # noqa: E731

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    data = os.path.join(args.work, "data")
    db = os.path.join(data, "birthdays.sqlite")
    env = {"LINDORA_DATA_DIR": windows_path(data)}

    fixture_options = ["--auth", "--user", USER, "--password", PASSWORD]
    if args.security == "starttls":
        fixture_options += ["--tls", "starttls"]
    server = Fixture(args.work, "mail", *fixture_options)
    try:
        if args.security == "starttls":
            r = wine(trust, windows_path(server.ca))
            check(r.status == 0, "the fixture's CA is trusted by the Wine user", repr(r))

        # Command-line errors first: they must not touch the data folder.
        r = run("--bogus", env=env)
        check(r.status == 2 and r.out == "" and "--bogus" in r.err,
              "an unknown option is a usage error with status 2", repr(r))
        r = run("--d", "x", env=env)
        check(r.status == 2 and r.out == "", "an ambiguous prefix is a usage error", repr(r))
        r = run("--check-now", "--date", "2024-13-45", env=env)
        check(r.status == 1 and r.out == "" and "2024-13-45" in r.err,
              "a bad date ends with status 1 and names the text", repr(r))
        check(not os.path.exists(data), "a bad date creates no data folder")
        r = run("--help", env=env)
        check(r.status == 0 and "Fällige Geburtstagsmails jetzt versenden." in r.out,
              "help reaches the pipe as UTF-8", repr(r))

        # On a console (Wine's, on a pseudo-terminal) the German texts must show as written.
        try:
            console = subprocess.run(
                ["script", "-qec",
                 shlex.join([WINE_RUN, "cmd", "/c", windows_path(exe), "--help"]), "/dev/null"],
                env={**os.environ, **({"LINDORA_WINE_DEPLOYED": "1"} if deployed else {})},
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                timeout=240)
            console_text = console.stdout.decode("utf-8", "replace")
        except subprocess.TimeoutExpired:
            console_text = "[did not end in 240 s]"
        shown = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", console_text)
        check("Fällige Geburtstagsmails jetzt versenden." in shown.replace("\r", ""),
              "help shows its umlauts on a console", repr(shown[-300:]))

        # The first run creates the database where LINDORA_DATA_DIR says.
        r = run("--dry-run", "--date", "2024-01-02", env=env)
        check(r.status == 0 and r.out == result_line(0, 0, 0, 0, True),
              "a dry run on a new database", repr(r))
        check(os.path.isfile(db), "LINDORA_DATA_DIR reaches the program under Wine")

        stored = wine(protect, PASSWORD)
        check(stored.status == 0 and stored.out.startswith("dpapi:"),
              "the password is kept in the dpapi: form", repr(stored))
        picture = os.path.join(args.work, "Karte Müller.jpg")
        with open(picture, "wb") as f:
            f.write(CARD_JPEG)
        set_settings(db, card_image_enabled="1", card_image_path=windows_path(picture))
        set_settings(db, smtp_host="localhost", smtp_port=server.port,
                     smtp_security=args.security, smtp_username=USER,
                     smtp_password=stored.out.strip(), sender_email=SENDER, mail_mode="both",
                     internal_recipients=BOARD)
        db_exec(db, "INSERT INTO members(name, email, birthday_day, birthday_month, "
                "birthday_year, active, note, group_name, created_at, updated_at) "
                "VALUES(?, ?, 15, 3, 1980, 1, '', 'Vorstand', ?, ?)",
                MEMBER_NAME, MEMBER_MAIL, "2024-01-01T10:00:00", "2024-01-01T10:00:00")
        db_exec(db, "INSERT INTO members(name, email, birthday_day, birthday_month, "
                "birthday_year, active, note, group_name, created_at, updated_at) "
                "VALUES('Anna Schmidt', 'anna@example.org', 2, 7, NULL, 1, '', '', ?, ?)",
                "2024-01-01T10:00:00", "2024-01-01T10:00:00")

        r = run("--dry-run", "--date", BIRTHDAY, env=env)
        check(r.status == 0 and r.out == result_line(1, 2, 0, 0, True),
              "a dry run counts the card and the reminder it would send", repr(r))
        dry = db_rows(db, "SELECT * FROM send_log WHERE event_date = ?", BIRTHDAY)
        check(len(dry) == 2 and all(e["status"] == "dry_run" and e["dry_run"] == 1 for e in dry),
              "the dry run is logged as such", repr(dry))
        check(server.messages() == [], "a dry run sends nothing")

        r = run("--check-now", "--date", BIRTHDAY, env=env)
        check(r.status == 0 and r.out == result_line(1, 2, 0, 0, False),
              "the scheduled run sends the card and the reminder", repr(r))
        mails = server.messages()
        check(len(mails) == 2, "two mails arrived", repr(mails))
        by_rcpt = {tuple(m["envelope"]["rcpt_tos"]): m for m in mails}
        card = by_rcpt.get((MEMBER_MAIL,))
        reminder = by_rcpt.get((BOARD,))
        check(card is not None and reminder is not None, "one mail to the member, one to the board",
              repr([m["envelope"] for m in mails]))
        for label, mail in (("card", card), ("reminder", reminder)):
            if mail is None:
                continue
            msg = mail.get("message") or {}
            session = mail["session"]
            check(msg.get("defects") == [] and "Jürgen" in (msg.get("subject") or ""),
                  f"the {label} parses cleanly with the name in its subject",
                  repr({k: msg.get(k) for k in ("subject", "defects")}))
            check(mail["envelope"]["mail_from"] == SENDER
                  and [a["address"] for a in msg.get("from", [])] == [SENDER],
                  f"the {label} comes from the sender address", repr(mail["envelope"]))
            tree = msg.get("tree", {})
            types = [p.get("content_type") for p in tree.get("parts", [])]
            check(tree.get("content_type", "").startswith("multipart/") and "text/plain" in
                  json.dumps(tree) and "text/html" in json.dumps(tree),
                  f"the {label} has a plain and an HTML body", repr(types))
            check(session["authenticated"] and session["auth_user"] == USER,
                  f"the {label} was sent after AUTH with the DPAPI password", repr(session))
            if args.security == "starttls":
                check(session["tls"], f"the {label} went through TLS (Schannel)", repr(session))
        if card is not None:
            images = [p for p in parts((card.get("message") or {}).get("tree", {}))
                      if p.get("content_type") == "image/jpeg"]
            check(len(images) == 1 and images[0].get("content_id") == "<geburtstagskarte>"
                  and base64.b64decode(images[0].get("data_base64", "")) == CARD_JPEG,
                  "the card carries the JPEG picture inline", repr(images))
        sent = db_rows(db, "SELECT * FROM send_log WHERE event_date = ? AND dry_run = 0",
                       BIRTHDAY)
        check(len(sent) == 2 and all(e["status"] == "sent" and e["error"] == "" for e in sent)
              and {e["recipient_email"] for e in sent} == {MEMBER_MAIL, BOARD}
              and {e["member_name"] for e in sent} == {MEMBER_NAME},
              "the send log records both mails as sent", repr(sent))

        r = run("--check-now", "--date", BIRTHDAY, env=env)
        check(r.status == 0 and r.out == result_line(1, 0, 2, 0, False),
              "a second run skips what was sent", repr(r))
        check(len(server.messages()) == 2, "the second run sends nothing")

        r = run("--send-test", "test@example.org", env=env)
        check(r.status == 0 and r.out == "Testmail an test@example.org gesendet.\n",
              "the test mail is confirmed", repr(r))
        tests = [m for m in server.messages() if m["envelope"]["rcpt_tos"] == ["test@example.org"]]
        check(len(tests) == 1 and (tests[0].get("message") or {}).get("defects") == [],
              "the test mail arrived", repr(tests))

        set_settings(db, automation_paused="1")
        before = len(db_rows(db, "SELECT id FROM send_log"))
        r = run("--check-now", "--date", "2024-07-02", env=env)
        check(r.status == 0 and r.out == result_line(0, 0, 0, 0, False, True),
              "a paused scheduled run does nothing", repr(r))
        check(len(db_rows(db, "SELECT id FROM send_log")) == before,
              "a paused run writes no log")
        set_settings(db, automation_paused="0")

        # A mail that cannot go out is counted, logged and gives status 1.
        set_settings(db, smtp_port=free_port())
        r = run("--check-now", "--force", "--date", BIRTHDAY, env=env)
        check(r.status == 1 and r.out == result_line(1, 0, 0, 2, False),
              "failed mails give status 1", repr(r))
        failed = db_rows(db, "SELECT * FROM send_log WHERE status = 'failed'")
        check(len(failed) == 2 and all(e["error"] for e in failed),
              "failed mails are logged with the error", repr(failed))
        set_settings(db, smtp_port=server.port)

        # A password protected by another Windows user cannot be read here.
        foreign = wine(protect, PASSWORD, env={"USER": "jemand-anders"})
        check(foreign.status == 0 and foreign.out.startswith("dpapi:")
              and foreign.out != stored.out, "another user's dpapi: form", repr(foreign))
        set_settings(db, smtp_password=foreign.out.strip())
        count = len(server.messages())
        before = len(db_rows(db, "SELECT id FROM send_log"))
        r = run("--check-now", "--force", "--date", BIRTHDAY, env=env)
        check(r.status == 1 and r.out == "" and r.err.strip() != "",
              "another user's password ends the run with the platform's message", repr(r))
        check(len(server.messages()) == count and
              len(db_rows(db, "SELECT id FROM send_log")) == before,
              "nothing is sent or logged with another user's password")
        print(f"     message: {r.err.strip()}")

        # Without LINDORA_DATA_DIR the data folder is Lindora in the user's APPDATA.
        r = run("--dry-run", "--date", "2024-01-02")
        appdata_db = None
        users = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users")
        for user in os.listdir(users) if os.path.isdir(users) else []:
            candidate = os.path.join(users, user, "AppData", "Roaming", "Lindora",
                                     "birthdays.sqlite")
            if os.path.isfile(candidate):
                appdata_db = candidate
        check(r.status == 0 and appdata_db is not None,
              "without LINDORA_DATA_DIR the database is in APPDATA\\Lindora", repr(r))
    finally:
        server.stop()

    print(f"e2e: {len(failures)} failed" if failures else "e2e: all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    started = time.monotonic()
    status = main()
    print(f"e2e: {time.monotonic() - started:.0f} s")
    sys.exit(status)
