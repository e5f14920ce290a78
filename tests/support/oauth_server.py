#!/usr/bin/python3
"""A local OAuth 2.0 authorization server for the tests, on 127.0.0.1.

GET  /authorize   checks the client ID, a loopback redirect URI, response_type=code and a
                  PKCE S256 challenge, then redirects (302) to the redirect URI with a code
                  and the state; in consent mode with error=consent_required instead.
POST /introspect  RFC 7662 token introspection (active, username), as Dovecot asks it.
POST /token       authorization_code: checks the code (once only), client ID, redirect URI
                  and the PKCE verifier; refresh_token: checks the client ID and the token,
                  rotates it (the old one is void from then on). Issues short-lived access
                  tokens; answers invalid_grant for a revoked or used refresh token.
GET  /control/... set?key=value (consent, rotate, user, id_token, fail_status, client),
                  revoke (all refresh tokens), expire (all access tokens), state (JSON of
                  everything issued, for the tests' checks).

The valid access tokens go to --tokens as JSON {token: {user, expires}}, which the SMTP
fixture reads for AUTH XOAUTH2. Once listening it prints "READY {json}"; it ends when stdin
closes.
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import secrets
import sys
import threading
import time
import urllib.parse


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


class State:
    def __init__(self, args):
        self.lock = threading.Lock()
        self.args = args
        self.clients = {args.client_id}
        self.client_secret = args.client_secret
        self.user = args.user
        self.consent = ""  # "", "plain" (error=consent_required) or "microsoft" (AADSTS65001)
        self.rotate = True
        self.id_token = False
        self.fail_status = 0
        self.codes = {}
        self.refresh = {}  # token -> {"user", "client_id", "void"}
        self.access = {}  # token -> {"user", "expires"}
        self.counts = {"authorize": 0, "authorization_code": 0, "refresh_token": 0}
        self.last_token_form = {}

    def write_tokens(self):
        path = self.args.tokens
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            json.dump(self.access, f)
        os.replace(path + ".tmp", path)

    def issue(self, user, client_id):
        # Long, as real access tokens are (a Microsoft one is 1500 to 2500 characters).
        access = "at-" + secrets.token_urlsafe(1200)
        refresh = "rt-" + secrets.token_urlsafe(48)
        self.access[access] = {"user": user, "expires": time.time() + self.args.lifetime}
        self.refresh[refresh] = {"user": user, "client_id": client_id, "void": False}
        self.write_tokens()
        answer = {"token_type": "Bearer", "access_token": access, "refresh_token": refresh,
                  "expires_in": self.args.lifetime, "scope": self.args.scope}
        if self.id_token:
            header = b64url(json.dumps({"alg": "none"}).encode())
            claims = b64url(json.dumps({"email": user, "sub": "1"}).encode())
            answer["id_token"] = f"{header}.{claims}."
        return answer

    def consent_error(self):
        if self.consent == "microsoft":
            return {"error": "invalid_grant", "suberror": "consent_required",
                    "error_description": "AADSTS65001: The user or administrator has not "
                                         "consented to use the application."}
        return {"error": "consent_required",
                "error_description": "Admin approval is required for this app."}


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "LindoraTestAuth/1"

    def log_message(self, *args):
        pass

    @property
    def state(self):
        return self.server.state

    def send_json(self, status, data, headers=()):
        body = json.dumps(data).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def send_text(self, status, text):
        body = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, uri, params):
        self.send_response(302)
        self.send_header("Location", uri + "?" + urllib.parse.urlencode(params))
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        with self.state.lock:
            if url.path == "/authorize":
                return self.authorize(query)
            if url.path.startswith("/control/"):
                return self.control(url.path[len("/control/"):], query)
        self.send_text(404, "not found")

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length", "0"))
        form = dict(urllib.parse.parse_qsl(self.rfile.read(length).decode(),
                                           keep_blank_values=True))
        with self.state.lock:
            if url.path == "/token":
                return self.token(form)
            if url.path == "/introspect":
                return self.introspect(form)
        self.send_text(404, "not found")

    def authorize(self, query):
        state = self.state
        state.counts["authorize"] += 1
        redirect_uri = query.get("redirect_uri", "")
        parsed = urllib.parse.urlsplit(redirect_uri)
        if query.get("client_id") not in state.clients:
            return self.send_text(400, "unknown client_id")
        if parsed.scheme != "http" or parsed.hostname != "127.0.0.1" or not parsed.port:
            return self.send_text(400, "redirect_uri must be a loopback address")
        if query.get("response_type") != "code":
            return self.send_text(400, "response_type must be code")
        if query.get("code_challenge_method") != "S256" or len(query.get("code_challenge", "")) != 43:
            return self.send_text(400, "PKCE S256 required")
        if query.get("scope") != state.args.scope:
            return self.send_text(400, "unexpected scope " + query.get("scope", ""))
        if state.consent:
            error = state.consent_error()
            return self.redirect(redirect_uri, {"error": "consent_required",
                                                "error_description": error["error_description"],
                                                "state": query.get("state", "")})
        code = "code-" + secrets.token_urlsafe(24)
        state.codes[code] = {"client_id": query["client_id"], "redirect_uri": redirect_uri,
                             "challenge": query["code_challenge"], "user": state.user}
        self.redirect(redirect_uri, {"code": code, "state": query.get("state", "")})

    def introspect(self, form):
        """RFC 7662 for the IMAP server fixture: whether an access token is valid, and whose."""
        entry = self.state.access.get(form.get("token", ""))
        if entry is None or entry["expires"] < time.time():
            return self.send_json(200, {"active": False})
        self.send_json(200, {"active": True, "username": entry["user"]})

    def token(self, form):
        state = self.state
        state.last_token_form = {k: ("<set>" if k in ("code", "refresh_token", "code_verifier",
                                                      "client_secret") else v)
                                 for k, v in form.items()}
        if state.fail_status:
            return self.send_text(state.fail_status, "service unavailable")
        grant = form.get("grant_type", "")
        if grant in state.counts:
            state.counts[grant] += 1
        client_id = form.get("client_id", "")
        if client_id not in state.clients or (state.client_secret and
                                              form.get("client_secret") != state.client_secret):
            return self.send_json(401, {"error": "invalid_client",
                                        "error_description": "client authentication failed"})
        if grant == "authorization_code":
            entry = state.codes.pop(form.get("code", ""), None)
            if entry is None:
                return self.send_json(400, {"error": "invalid_grant",
                                            "error_description": "unknown or used code"})
            if entry["client_id"] != client_id:
                return self.send_json(400, {"error": "invalid_grant",
                                            "error_description": "code of another client"})
            if entry["redirect_uri"] != form.get("redirect_uri"):
                return self.send_json(400, {"error": "invalid_grant",
                                            "error_description": "redirect_uri differs"})
            verifier = form.get("code_verifier", "")
            if b64url(hashlib.sha256(verifier.encode()).digest()) != entry["challenge"]:
                return self.send_json(400, {"error": "invalid_grant",
                                            "error_description": "PKCE verification failed"})
            return self.send_json(200, state.issue(entry["user"], client_id))
        if grant == "refresh_token":
            entry = state.refresh.get(form.get("refresh_token", ""))
            if entry is None or entry["void"] or entry["client_id"] != client_id:
                return self.send_json(400, {
                    "error": "invalid_grant",
                    "error_description": "AADSTS70008: The provided authorization code or "
                                         "refresh token has expired or was revoked."})
            if state.consent:
                return self.send_json(400, state.consent_error())
            if state.rotate:
                entry["void"] = True
                return self.send_json(200, state.issue(entry["user"], client_id))
            answer = state.issue(entry["user"], client_id)
            # Without rotation the old refresh token stays and none comes back.
            del state.refresh[answer.pop("refresh_token")]
            return self.send_json(200, answer)
        return self.send_json(400, {"error": "unsupported_grant_type"})

    def control(self, action, query):
        state = self.state
        if action == "set":
            for key, value in query.items():
                if key == "consent":
                    state.consent = value
                elif key == "rotate":
                    state.rotate = value == "1"
                elif key == "user":
                    state.user = value
                elif key == "id_token":
                    state.id_token = value == "1"
                elif key == "fail_status":
                    state.fail_status = int(value)
                elif key == "client":
                    state.clients.add(value)
        elif action == "issue":
            # Tokens as a sign-in would give them, for tests of what uses them.
            return self.send_json(200, state.issue(state.user, next(iter(state.clients))))
        elif action == "revoke":
            for entry in state.refresh.values():
                entry["void"] = True
        elif action == "expire":
            for entry in state.access.values():
                entry["expires"] = 0
            state.write_tokens()
        elif action != "state":
            return self.send_text(404, "unknown control")
        self.send_json(200, {
            "counts": state.counts,
            "refresh_tokens": list(state.refresh.keys()),
            "valid_refresh_tokens": [t for t, e in state.refresh.items() if not e["void"]],
            "access_tokens": list(state.access.keys()),
            "pending_codes": len(state.codes),
            "last_token_form": state.last_token_form,
        })


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tokens", required=True, help="file of valid access tokens (JSON)")
    parser.add_argument("--client-id", default="lindora-test-client")
    parser.add_argument("--client-secret", default="")
    parser.add_argument("--user", default="verein@example.org")
    parser.add_argument("--scope", default="https://outlook.office.com/SMTP.Send offline_access")
    parser.add_argument("--lifetime", type=int, default=300, help="access token lifetime, s")
    args = parser.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.state = State(args)
    with server.state.lock:
        server.state.write_tokens()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("READY " + json.dumps({"port": server.server_address[1]}), flush=True)
    sys.stdin.buffer.read()
    server.shutdown()


if __name__ == "__main__":
    main()
