#!/usr/bin/python3
"""XOAUTH2 under Wine with the refresh token kept by DPAPI.

The Windows program, started from its deploy folder, runs against the local authorization
server (tests/support/oauth_server.py) and the SMTP fixture with AUTH XOAUTH2 only, both on
127.0.0.1 on the Linux side. The refresh token is stored in the dpapi: form that the program
writes; a scheduled run fetches one access token, sends its mails with it through STARTTLS,
and stores the rotated refresh token protected again; the test mail then signs in with that
stored token. No token may be found in clear in the program's output, the database or the
mails.

    oauth.py --exe DEPLOY/lindora.exe --helpers BUILD/bin --work FOLDER

The SMTP fixture's throwaway CA is added to the Wine user's root store, as e2e.py does.
Needs WINEPREFIX.
"""

import argparse
import base64
import hashlib
import http.client
import json
import os
import secrets
import shutil
import subprocess
import sys
import time
import urllib.parse

import e2e
from e2e import check, db_exec, db_rows, result_line, set_settings, windows_path

AUTH_SERVER = os.path.join(e2e.ROOT, "tests", "support", "oauth_server.py")
CLIENT_ID = "lindora-wine-client"
SCOPE = "https://outlook.office.com/SMTP.Send offline_access"
SENDER = "verein@example.org"
BOARD = "vorstand@example.org"
MEMBER = "anna@example.org"
BIRTHDAY = "2025-03-05"


class AuthServer:
    def __init__(self, work):
        self.tokens = os.path.join(work, "access-tokens.json")
        self.proc = subprocess.Popen(
            [e2e.PYTHON, AUTH_SERVER, "--tokens", self.tokens, "--client-id", CLIENT_ID,
             "--user", SENDER, "--scope", SCOPE],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("READY "):
            raise RuntimeError(f"the authorization server did not start: {line!r}")
        self.port = json.loads(line[len("READY "):])["port"]
        self.base = f"http://127.0.0.1:{self.port}"

    def request(self, method, path, body=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        headers = {"Content-Type": "application/x-www-form-urlencoded"} if body else {}
        conn.request(method, path, body=body, headers=headers)
        answer = conn.getresponse()
        data = answer.read()
        conn.close()
        return answer.status, answer.getheader("Location"), data

    def state(self):
        return json.loads(self.request("GET", "/control/state")[2])

    def sign_in(self):
        """The browser's part of a sign-in, as an HTTP client: the first refresh token."""
        verifier = secrets.token_urlsafe(32)
        challenge = base64.urlsafe_b64encode(
            hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
        redirect = "http://127.0.0.1:9/"
        query = urllib.parse.urlencode({
            "client_id": CLIENT_ID, "redirect_uri": redirect, "response_type": "code",
            "scope": SCOPE, "state": "s", "code_challenge": challenge,
            "code_challenge_method": "S256"})
        status, location, _ = self.request("GET", "/authorize?" + query)
        code = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(location or "").query)).get(
            "code", "")
        form = urllib.parse.urlencode({
            "grant_type": "authorization_code", "code": code, "client_id": CLIENT_ID,
            "redirect_uri": redirect, "code_verifier": verifier})
        status, _, data = self.request("POST", "/token", form)
        return json.loads(data)["refresh_token"] if status == 200 else ""

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def file_bytes(folder):
    """Every file below folder, as bytes, by path."""
    found = {}
    for base, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                found[path] = f.read()
    return found


def messages(folder):
    """The mails that the SMTP fixture recorded, in arrival order."""
    names = sorted(n for n in os.listdir(folder) if n[:4].isdigit() and n.endswith(".json"))
    result = []
    for name in names:
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            result.append(json.load(f))
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True, help="lindora.exe from the deploy folder")
    parser.add_argument("--helpers", required=True, help="folder of wine_protect_secret.exe")
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    if "WINEPREFIX" not in os.environ:
        sys.exit("oauth: set WINEPREFIX")
    exe = os.path.abspath(args.exe)
    deployed = os.path.dirname(exe) != os.path.abspath(args.helpers)
    run = lambda *a: e2e.wine(exe, *a, env=env, deployed=deployed)  # noqa: E731

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    data = os.path.join(args.work, "data")
    db = os.path.join(data, "birthdays.sqlite")
    env = {"LINDORA_DATA_DIR": windows_path(data)}
    outputs = []

    auth = AuthServer(args.work)
    try:
        smtp = e2e.Fixture(args.work, "mail", "--tls", "starttls", "--auth", "--auth-mechanisms",
                           "XOAUTH2", "--xoauth2-tokens", auth.tokens)
    except Exception:
        auth.stop()
        raise
    mail_out, smtp_port = smtp.out, smtp.port
    try:
        r = e2e.wine(os.path.join(args.helpers, "wine_trust_ca.exe"), windows_path(smtp.ca))
        check(r.status == 0, "the fixture's CA is trusted by the Wine user", repr(r))

        r = run("--dry-run", "--date", "2024-01-02")
        outputs.append(r)
        check(r.status == 0 and os.path.isfile(db), "the database is made", repr(r))

        first = auth.sign_in()
        check(first.startswith("rt-"), "a sign-in gives a refresh token")
        stored = e2e.wine(os.path.join(args.helpers, "wine_protect_secret.exe"), first)
        outputs.append(stored)
        check(stored.status == 0 and stored.out.startswith("dpapi:"),
              "the refresh token is kept in the dpapi: form", repr(stored))
        stored_first = stored.out.strip()
        set_settings(db, smtp_host="localhost", smtp_port=smtp_port, smtp_security="starttls",
                     smtp_username="", sender_email=SENDER, smtp_auth="oauth2",
                     oauth_provider="microsoft", oauth_client_id=CLIENT_ID,
                     oauth_authorize_url=auth.base + "/authorize",
                     oauth_token_url=auth.base + "/token", oauth_refresh_token=stored_first,
                     mail_mode="both", internal_recipients=BOARD)
        db_exec(db, "INSERT INTO members(name, email, birthday_day, birthday_month, "
                "birthday_year, active, note, group_name, created_at, updated_at) "
                "VALUES('Anna Berg', ?, 5, 3, 1985, 1, '', '', ?, ?)",
                MEMBER, "2025-01-01T10:00:00", "2025-01-01T10:00:00")

        # The scheduled run: one token request for both mails, the rotated token stored.
        r = run("--check-now", "--date", BIRTHDAY)
        outputs.append(r)
        check(r.status == 0 and r.out == result_line(1, 2, 0, 0, False),
              "the scheduled run sends the card and the reminder with XOAUTH2", repr(r))
        state = auth.state()
        check(state["counts"]["refresh_token"] == 1,
              "one access token for the whole run", repr(state["counts"]))
        mails = messages(mail_out)
        check(len(mails) == 2 and {m["envelope"]["rcpt_tos"][0] for m in mails} ==
              {MEMBER, BOARD}, "both mails arrived", repr([m["envelope"] for m in mails]))
        for mail in mails:
            session = mail["session"]
            auths = [c["arg"] for c in session["transcript"] if c["verb"] == "AUTH"]
            check(session["authenticated"] and session["auth_user"] == SENDER
                  and auths == ["XOAUTH2"] and session["tls"] and session["auth_tls"],
                  "signed in with XOAUTH2 over TLS (Schannel) as the sender", repr(session))
        sent = db_rows(db, "SELECT status, error FROM send_log WHERE dry_run = 0")
        check(len(sent) == 2 and all(e["status"] == "sent" for e in sent),
              "the send log records both mails as sent", repr(sent))
        stored_now = db_rows(db, "SELECT value FROM settings WHERE key = 'oauth_refresh_token'")
        stored_second = stored_now[0]["value"] if stored_now else ""
        rotated = state["valid_refresh_tokens"]
        check(stored_second.startswith("dpapi:") and stored_second != stored_first
              and len(rotated) == 1 and rotated[0] != first,
              "the program stored the rotated refresh token in the dpapi: form",
              repr((stored_second[:16], len(rotated))))

        # The test mail signs in with the token that the program itself stored.
        r = run("--send-test", "test@example.org")
        outputs.append(r)
        check(r.status == 0 and r.out == "Testmail an test@example.org gesendet.\n",
              "the test mail is sent with the stored token", repr(r))
        test_mails = [m for m in messages(mail_out) if m["envelope"]["rcpt_tos"] == ["test@example.org"]]
        check(len(test_mails) == 1 and test_mails[0]["session"]["auth_user"] == SENDER,
              "the test mail arrived after XOAUTH2", repr(test_mails))
        state = auth.state()
        check(state["counts"]["refresh_token"] == 2, "the test mail asked for one access token",
              repr(state["counts"]))
        final = db_rows(db, "SELECT value FROM settings WHERE key = 'oauth_refresh_token'")
        check(bool(final) and final[0]["value"].startswith("dpapi:")
              and final[0]["value"] != stored_second, "rotated again, protected again")

        # No token in clear: output, database files (with journal), mails, DPAPI blobs.
        issued = state["refresh_tokens"] + state["access_tokens"]
        check(len(issued) >= 6, "the server issued the tokens looked for", repr(len(issued)))
        places = {f"output of start {i}": (o.out + o.err).encode()
                  for i, o in enumerate(outputs)}
        places.update(file_bytes(data))
        places.update(file_bytes(mail_out))
        for value in (stored_first, stored_second, final[0]["value"] if final else ""):
            places["dpapi blob " + value[:12]] = base64.b64decode(value[len("dpapi:"):] or "")
        leaks = [place for place, content in places.items()
                 for token in issued if token.encode() in content]
        check(not leaks, "no token in clear in output, database or mails", repr(leaks[:5]))
    finally:
        smtp.stop()
        auth.stop()

    print(f"oauth: {len(e2e.failures)} failed" if e2e.failures else "oauth: all passed")
    return 1 if e2e.failures else 0


if __name__ == "__main__":
    started = time.monotonic()
    status = main()
    print(f"oauth: {time.monotonic() - started:.0f} s")
    sys.exit(status)
