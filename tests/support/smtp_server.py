#!/usr/bin/python3
"""A real SMTP server on 127.0.0.1 for the tests (aiosmtpd).

Every message it takes is written to --out as NNNN.eml (the bytes after DATA, dot-stuffing
removed) and NNNN.json (envelope, connection facts and a view decoded by Python's email
package), the JSON renamed into place before the server answers 250. Every closed connection
is written as session-NNNN.json and announced on stdout as "SESSION n"; the file "connections"
holds the number of connections accepted so far. Once listening the server prints
"READY {json}" with the port; it ends when stdin closes.
"""

import argparse
import asyncio
import base64
import collections
import email
import email.policy
import json
import logging
import os
import socket
import ssl
import subprocess
import sys
import time

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(folder):
    """A throwaway CA with a server certificate for localhost, and a self-signed one that
    nobody trusts. Made once per folder."""
    os.makedirs(folder, exist_ok=True)
    ca_key, ca_crt = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, crt = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    bad_key, bad_crt = os.path.join(folder, "untrusted.key"), os.path.join(folder, "untrusted.pem")
    if os.path.exists(bad_crt):
        return ca_crt, (crt, key), (bad_crt, bad_key)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run(["openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca_crt, "-days", "2",
         # A name of its own: Schannel under Wine picks the trusted CA by name, and tests that
         # each trust their own fixture's CA would otherwise meet another CA of the same name.
         "-subj", "/CN=Lindora Test CA " + os.urandom(6).hex(),
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    run(["openssl", "req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=localhost"])
    ext = os.path.join(folder, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n"
                "basicConstraints=CA:FALSE\n")
    run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key,
         "-CAcreateserial", "-out", crt, "-days", "2", "-extfile", ext])
    run(["openssl", "req", "-x509", *ec, "-keyout", bad_key, "-out", bad_crt + ".tmp",
         "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"])
    os.replace(bad_crt + ".tmp", bad_crt)
    return ca_crt, (crt, key), (bad_crt, bad_key)


def header_view(value):
    return {"display_name": value.display_name, "address": value.addr_spec}


def part_view(part, defects):
    defects.extend(type(d).__name__ for d in part.defects)
    view = {
        "content_type": part.get_content_type(),
        "charset": part.get_content_charset(),
        "transfer_encoding": part.get("Content-Transfer-Encoding"),
        "content_id": part.get("Content-ID"),
        "disposition": part.get_content_disposition(),
        "filename": part.get_filename(),
        "header_names": list(part.keys()),
    }
    if part.is_multipart():
        view["parts"] = [part_view(p, defects) for p in part.get_payload()]
    elif part.get_content_maintype() == "text":
        # Line ends in MIME text are CRLF by definition; the view gives them as "\n".
        view["text"] = part.get_content().replace("\r\n", "\n")
    else:
        view["data_base64"] = base64.b64encode(part.get_payload(decode=True)).decode()
    return view


def decode(raw, smtputf8):
    """The message as an independent parser sees it."""
    if smtputf8:
        # Headers in UTF-8 (RFC 6532); every body is 7-bit, so text parsing loses nothing.
        msg = email.message_from_string(raw.decode("utf-8"), policy=email.policy.default)
    else:
        msg = email.message_from_bytes(raw, policy=email.policy.default)
    defects = []
    for name, value in msg.items():
        defects.extend(f"{name}: {type(d).__name__}" for d in getattr(value, "defects", ()))
    lines = raw.split(b"\r\n")
    view = {
        "header_names": list(msg.keys()),
        "subject": str(msg["Subject"]) if msg["Subject"] is not None else None,
        "from": [header_view(a) for a in msg["From"].addresses] if msg["From"] else [],
        "to": [header_view(a) for a in msg["To"].addresses] if msg["To"] else [],
        "mime_version": msg["MIME-Version"],
        "tree": part_view(msg, defects),
        "bare_lf": any(b"\n" in line for line in lines),
        "bare_cr": any(b"\r" in line for line in lines),
        "ends_with_crlf": raw.endswith(b"\r\n"),
        "max_line_length": max((len(line) for line in lines), default=0),
        "non_ascii": any(b > 127 for b in raw),
    }
    date = msg["Date"]
    view["date"] = date.datetime.isoformat() if date is not None and date.datetime else None
    view["message_id"] = str(msg["Message-ID"]) if msg["Message-ID"] is not None else None
    view["defects"] = defects
    return view


class Recorder:
    def __init__(self, out, sink):
        self.out = out
        self.sink = sink
        self.messages = 0
        self.sessions = 0
        self.quits = 0
        self.connections = 0
        self.verbs = {}  # verb -> how often it came in, over all connections
        self.taken_in_minute = {}  # minute -> messages taken in it (--rate-limit)

    def count_verb(self, verb):
        self.verbs[verb] = self.verbs.get(verb, 0) + 1
        return self.verbs[verb]

    def connected(self):
        self.connections += 1
        with open(os.path.join(self.out, "connections.tmp"), "w") as f:
            f.write(str(self.connections))
        os.replace(os.path.join(self.out, "connections.tmp"),
                   os.path.join(self.out, "connections"))

    def next_message(self):
        self.messages += 1
        return os.path.join(self.out, f"{self.messages:04d}")

    def write_json(self, path, data):
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            json.dump(data, f, ensure_ascii=False)
        os.replace(path + ".tmp", path)


class Handler:
    def __init__(self, args, recorder):
        self.args = args
        self.recorder = recorder

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        if self.args.refuse_ehlo:
            return ["502 5.5.1 EHLO not implemented"]  # an old server: HELO only
        session.host_name = hostname
        shown = []
        for line in responses:
            if line.startswith("250-AUTH"):
                if not self.args.auth:
                    continue
                line = "250-AUTH " + " ".join(self.args.auth_mechanisms.split(","))
            shown.append(line)
        if self.args.pipelining:
            shown.insert(1, "250-PIPELINING")
        return shown

    async def handle_QUIT(self, server, session, envelope):
        if self.args.quit_delay:
            # Marks that QUIT came in, so a test can act while the goodbye is pending.
            self.recorder.quits += 1
            with open(os.path.join(self.recorder.out, f"quit-{self.recorder.quits:04d}"), "w"):
                pass
            await asyncio.sleep(self.args.quit_delay)
        if self.args.ignore_quit:
            await asyncio.sleep(3600)  # never says goodbye
        return "221 Bye"

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if self.args.mail_reply:
            return self.args.mail_reply  # a sender the server does not take
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.args.refuse_recipient and address == self.args.refuse_recipient:
            return f"550 5.1.1 <{address}>: Recipient address rejected"
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        reply = await self._data(server, session, envelope)
        if reply.startswith("250"):
            server.taken_here += 1
            server.count_taken()
        return reply

    async def _data(self, server, session, envelope):
        if self.args.delay:
            await asyncio.sleep(self.args.delay)
        if server.shutdown_now("END"):
            return SHUTDOWN_REPLY
        failure = server.fail_now("END")
        if failure:
            if failure.startswith("421"):
                server._shutdown_pending = True
            return failure
        if self.args.refuse_message:
            return "554 5.6.0 Message rejected"
        if self.args.data_reply:
            return self.args.data_reply
        if self.recorder.sink:
            return "250 OK"
        base = self.recorder.next_message()
        raw = envelope.original_content
        with open(base + ".eml", "wb") as f:
            f.write(raw)
        record = {
            "index": self.recorder.messages,
            "eml": base + ".eml",
            "envelope": {
                "mail_from": envelope.mail_from,
                "rcpt_tos": envelope.rcpt_tos,
                "mail_options": envelope.mail_options,
                "rcpt_options": envelope.rcpt_options,
            },
            "session": server.facts(),
        }
        try:
            record["message"] = decode(raw, "SMTPUTF8" in [o.upper() for o in envelope.mail_options])
        except Exception as error:  # a message that the parser cannot read is a finding too
            record["message"] = None
            record["parse_error"] = f"{type(error).__name__}: {error}"
        self.recorder.write_json(base + ".json", record)
        return "250 OK"


def valid_access_token(tokens_file, user, token):
    """Whether the authorization server (oauth_server.py) has issued this access token for
    this user and it has not run out or been expired."""
    try:
        with open(tokens_file, encoding="utf-8") as f:
            tokens = json.load(f)
    except (OSError, ValueError):
        return False
    entry = tokens.get(token)
    return bool(entry) and entry["user"] == user and entry["expires"] > time.time()


def make_server_class(args, recorder):
    class RecordingSMTP(SMTP):
        # Access tokens make long AUTH lines (RFC 4954 allows 12288 octets).
        line_length_limit = 16384 if args.xoauth2_tokens else SMTP.line_length_limit

        def __init__(self, *a, **kw):
            super().__init__(*a, **kw)
            if args.xoauth2_tokens:
                self.command_size_limits = collections.defaultdict(lambda: 512)
                self.command_size_limits["AUTH"] = 12288
            self.transcript = []
            self._tls_seen = False
            self._sni_seen = None
            self._smtp_methods = {k: self._recording(k, m) for k, m in self._smtp_methods.items()}
            self.taken_here = 0  # messages taken on this connection
            self._resumed_seen = False
            self._closing = False
            self._idle_handle = None
            self._shutdown_pending = False

        def connection_made(self, transport):
            if self._original_transport is None:  # not the TLS layer after STARTTLS
                recorder.connected()
            super().connection_made(transport)

        def shutdown_now(self, verb):
            """True when this command is the one that --shutdown-at names: it gets 421 and
            the connection closes."""
            if not args.shutdown_at:
                return False
            at_verb, _, at_count = args.shutdown_at.partition(":")
            if verb != at_verb or recorder.count_verb("shutdown " + verb) != int(at_count):
                return False
            self._shutdown_pending = True
            return True

        def fail_now(self, verb):
            """The reply of --fail-reply when this command is one that --fail-at names."""
            if not args.fail_at:
                return None
            count = recorder.count_verb("fail " + verb)
            for entry in args.fail_at.split(","):
                at_verb, _, at_count = entry.strip().partition(":")
                if at_verb == verb and int(at_count) == count:
                    return args.fail_reply
            return None

        def rate_limited(self):
            """True when MAIL comes after --rate-limit messages taken in the current minute."""
            if not args.rate_limit:
                return False
            try:
                with open(os.path.join(recorder.out, "minute"), encoding="utf-8") as f:
                    minute = f.read().strip()
            except OSError:
                minute = str(int(time.time() // 60))
            return recorder.taken_in_minute.get(minute, 0) >= args.rate_limit

        def count_taken(self):
            if not args.rate_limit:
                return
            try:
                with open(os.path.join(recorder.out, "minute"), encoding="utf-8") as f:
                    minute = f.read().strip()
            except OSError:
                minute = str(int(time.time() // 60))
            recorder.taken_in_minute[minute] = recorder.taken_in_minute.get(minute, 0) + 1

        def _close_now(self):
            self._closing = True
            if self.transport is not None:
                self.transport.close()

        def _idle_drop(self):
            # As a server's idle timeout: a last word, then the connection is gone.
            self._idle_handle = None
            if self.transport is not None and not self._closing:
                self.transport.write(b"421 4.4.2 fixture.localhost Error: timeout exceeded\r\n")
                self._close_now()

        def _recording(self, verb, method):
            async def wrapper(arg):
                if self._idle_handle is not None:
                    self._idle_handle.cancel()
                    self._idle_handle = None
                shown = arg
                if verb == "AUTH" and arg:
                    shown = arg.split()[0]  # the mechanism only, never the secret
                self._tls_seen = self.tls_active()
                self._sni_seen = self.sni() or self._sni_seen
                self._resumed_seen = self._resumed_seen or self._tls_resumed_now()
                # Bytes already waiting behind this command were sent without waiting for
                # its reply: pipelined.
                buffered = bool(self._reader._buffer)
                self.transcript.append({"verb": verb, "arg": shown, "tls": self._tls_seen,
                                        "pipelined": buffered})
                if verb in ("MAIL", "RCPT", "DATA") and self.shutdown_now(verb):
                    await self.push(SHUTDOWN_REPLY)
                    self._close_now()
                    return
                failure = self.fail_now(verb) if verb in ("MAIL", "RCPT", "DATA") else None
                if failure:
                    await self.push(failure)
                    if failure.startswith("421"):
                        self._close_now()
                    return
                if verb == "MAIL" and self.rate_limited():
                    await self.push("450 4.7.0 rate limit exceeded, try again later")
                    return
                if (verb == "MAIL" and args.limit_per_connection
                        and self.taken_here >= args.limit_per_connection):
                    await self.push(args.limit_reply)
                    return
                taken_before = self.taken_here
                result = await method(arg)
                if self._shutdown_pending:
                    self._close_now()
                    return result
                if (args.close_after and self.taken_here > taken_before
                        and self.taken_here % args.close_after == 0):
                    self._close_now()  # right behind the 250, as a server with a limit
                    return result
                if args.idle_drop and verb != "QUIT" and self.transport is not None:
                    self._idle_handle = asyncio.get_running_loop().call_later(
                        args.idle_drop, self._idle_drop)
                return result
            return wrapper

        async def auth_XOAUTH2(self, _, arguments):
            """XOAUTH2 as Microsoft and Google speak it: only a currently valid access token
            of the named user passes; otherwise an error challenge, an empty line from the
            client, and 535."""
            if not args.xoauth2_tokens:
                return AuthResult(success=False)
            if len(arguments) == 2:
                try:
                    blob = base64.b64decode(arguments[1].encode(), validate=True)
                except ValueError:
                    await self.push("501 5.5.2 Can't decode base64")
                    return AuthResult(success=False, handled=True)
            else:
                blob = await self.challenge_auth("")
                if not isinstance(blob, bytes):
                    return AuthResult(success=False, handled=True)
            fields = blob.split(b"\x01")
            user = fields[0][5:] if fields and fields[0].startswith(b"user=") else b""
            bearer = fields[1] if len(fields) > 1 else b""
            token = bearer[12:] if bearer.startswith(b"auth=Bearer ") else b""
            well_formed = len(fields) == 4 and fields[2:] == [b"", b""]
            if well_formed and valid_access_token(args.xoauth2_tokens, user.decode(),
                                                  token.decode()):
                if args.xoauth2_disabled:
                    return AuthResult(success=False, handled=False, message=(
                        "535 5.7.139 Authentication unsuccessful, SmtpClientAuthentication is "
                        "disabled for the Tenant. Visit https://aka.ms/smtp_auth_disabled for "
                        "more information."))
                return AuthResult(success=True, auth_data=LoginPassword(user, b""))
            status = {"status": "401", "schemes": "bearer", "scope": "https://mail.google.com/"}
            answer = await self.challenge_auth(json.dumps(status))
            if answer != b"":
                return AuthResult(success=False, handled=False, message="501 5.5.2 Expected an empty line")
            return AuthResult(success=False, handled=False, message=(
                "535 5.7.8 Username and Password not accepted (invalid or expired token)"))

        def ssl_object(self):
            try:
                return self.transport.get_extra_info("ssl_object") if self.transport else None
            except AttributeError:  # the TLS layer is already gone
                return None

        def tls_active(self):
            return self._tls_protocol is not None or self.ssl_object() is not None

        def sni(self):
            objects = [self.ssl_object()]
            if self._tls_protocol is not None:
                objects.append(getattr(self._tls_protocol, "_sslobj", None))
            for obj in objects:
                name = SNI_SEEN.get(id(obj)) if obj is not None else None
                if name:
                    return name
            return None

        def facts(self):
            return {
                "ehlo": self.session.host_name,
                "tls": self._tls_seen,
                "sni": self._sni_seen,
                "authenticated": bool(self.session.authenticated),
                "auth_user": getattr(self.session.auth_data, "login", b"").decode("utf-8")
                if self.session.auth_data else None,
                "transcript": list(self.transcript),
                # Whether every AUTH command came over TLS (None: no AUTH at all).
                "auth_tls": all(c["tls"] for c in self.transcript if c["verb"] == "AUTH")
                if any(c["verb"] == "AUTH" for c in self.transcript) else None,
                "tls_resumed": self._resumed_seen or self._tls_resumed_now(),
                "messages": self.taken_here,
            }

        def _tls_resumed_now(self):
            objects = [self.ssl_object()]
            if self._tls_protocol is not None:
                objects.append(getattr(self._tls_protocol, "_sslobj", None))
            for obj in objects:
                try:
                    if obj is not None and obj.session_reused:
                        return True
                except (AttributeError, ValueError):
                    pass
            return False

        async def push(self, status):
            if args.inject_after_starttls and isinstance(status, str) \
                    and status.startswith("220 Ready to start TLS"):
                # A man in the middle answering ahead of the handshake.
                status = status + "\r\n250 INJECTED"
            await super().push(status)

        def connection_lost(self, error):
            if self.session is not None:
                recorder.sessions += 1
                facts = self.facts()
                facts["peer"] = list(self.session.peer) if self.session.peer else None
                if not recorder.sink:
                    recorder.write_json(
                        os.path.join(recorder.out, f"session-{recorder.sessions:04d}.json"), facts)
                    print(f"SESSION {recorder.sessions}", flush=True)
            super().connection_lost(error)

    return RecordingSMTP


SNI_SEEN = {}
SHUTDOWN_REPLY = "421 4.3.2 fixture.localhost Service shutting down"


def tls_context(cert):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(*cert)

    def remember(sslobj, server_name, _context):
        SNI_SEEN[id(sslobj)] = server_name

    context.sni_callback = remember
    return context


async def silent_client(reader, writer):
    """A server that takes the connection and never greets."""
    try:
        while await reader.read(4096):
            pass
    finally:
        writer.close()


async def misbehaving_client(reader, writer, mode):
    """A small SMTP dialogue that goes wrong on purpose: "slow" sends every reply one byte
    a second, "endless" answers EHLO with continuation lines for ever, "extra" sends a
    second line behind its reply to MAIL FROM, "drop" closes the connection on EHLO."""
    async def send(text):
        data = text.encode("ascii")
        if mode == "slow":
            for byte in data:
                writer.write(bytes([byte]))
                await writer.drain()
                await asyncio.sleep(1)
        else:
            writer.write(data)
            await writer.drain()

    try:
        await send("220 fixture.localhost ESMTP\r\n")
        in_data = False
        while True:
            line = await reader.readline()
            if not line:
                break
            if in_data:
                if line == b".\r\n":
                    in_data = False
                    await send("250 OK\r\n")
                continue
            verb = line[:4].upper()
            if verb == b"EHLO":
                if mode == "drop":
                    break
                if mode == "endless":
                    while True:
                        writer.write(b"250-" + b"x" * 70 + b"\r\n")
                        await writer.drain()
                        await asyncio.sleep(0)
                await send("250-fixture.localhost\r\n250 8BITMIME\r\n")
            elif verb == b"MAIL":
                await send("250 OK\r\n250 2.0.0 extra\r\n" if mode == "extra" else "250 OK\r\n")
            elif verb == b"RCPT":
                await send("250 OK\r\n")
            elif verb == b"DATA":
                in_data = True
                await send("354 End data with <CR><LF>.<CR><LF>\r\n")
            elif verb == b"QUIT":
                await send("221 Bye\r\n")
                break
            else:
                await send("502 Command not implemented\r\n")
    except (ConnectionError, OSError):
        pass
    finally:
        writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--decode", metavar="FILE",
                        help="print the decoded view of a message file as JSON and exit")
    parser.add_argument("--smtputf8-headers", action="store_true",
                        help="with --decode: headers may hold UTF-8")
    parser.add_argument("--out")
    parser.add_argument("--certs")
    parser.add_argument("--tls", choices=["none", "starttls", "implicit"], default="none")
    parser.add_argument("--optional-starttls", action="store_true",
                        help="offer STARTTLS without requiring it")
    parser.add_argument("--auth", action="store_true")
    parser.add_argument("--user", default="lindora")
    parser.add_argument("--password", default="geheim")
    parser.add_argument("--auth-mechanisms", default="PLAIN,LOGIN",
                        help="the mechanisms offered, comma-separated (others may be named)")
    parser.add_argument("--smtputf8", action="store_true")
    parser.add_argument("--refuse-recipient", default="")
    parser.add_argument("--refuse-message", action="store_true")
    parser.add_argument("--auth-before-tls", action="store_true",
                        help="with --tls starttls: offer AUTH before the handshake too")
    parser.add_argument("--auth-reply", default="",
                        help="refuse every AUTH with this reply (code and text)")
    parser.add_argument("--mail-reply", default="",
                        help="refuse every MAIL FROM with this reply (code and text)")
    parser.add_argument("--data-reply", default="",
                        help="refuse every message after DATA with this reply (code and text)")
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--inject-after-starttls", action="store_true")
    parser.add_argument("--untrusted-certificate", action="store_true")
    parser.add_argument("--sink", action="store_true", help="record nothing (benchmarks)")
    parser.add_argument("--refuse-ehlo", action="store_true", help="answer EHLO with 502")
    parser.add_argument("--ignore-quit", action="store_true", help="never answer QUIT")
    parser.add_argument("--quit-delay", type=float, default=0.0,
                        help="mark each QUIT with a file quit-NNNN, then wait before answering")
    parser.add_argument("--pipelining", action="store_true", help="offer PIPELINING")
    parser.add_argument("--close-after", type=int, default=0, metavar="N",
                        help="close the connection right behind the 250 to every Nth message")
    parser.add_argument("--idle-drop", type=float, default=0.0, metavar="SECONDS",
                        help="after a reply, a client silent this long gets 421 and is dropped")
    parser.add_argument("--shutdown-at", default="", metavar="VERB:N",
                        help="the Nth MAIL, RCPT, DATA or END (end of a message) over all "
                             "connections gets 421 and the connection closes")
    parser.add_argument("--limit-per-connection", type=int, default=0, metavar="N",
                        help="MAIL after N messages on one connection gets --limit-reply")
    parser.add_argument("--limit-reply", default="452 4.5.3 Too many messages on this connection")
    parser.add_argument("--fail-at", default="", metavar="VERB:N,...",
                        help="the Nth MAIL, RCPT, DATA or END over all connections gets "
                             "--fail-reply")
    parser.add_argument("--fail-reply", default="451 4.3.0 Temporary failure, try again later")
    parser.add_argument("--rate-limit", type=int, default=0, metavar="N",
                        help="MAIL after N messages in one minute gets 450 4.7.0")
    parser.add_argument("--xoauth2-tokens", default="", metavar="FILE",
                        help="accept AUTH XOAUTH2 with the valid access tokens in FILE")
    parser.add_argument("--xoauth2-disabled", action="store_true",
                        help="refuse even a valid token as Microsoft does with SMTP AUTH off")
    parser.add_argument("--misbehave", choices=["slow", "endless", "extra", "drop"],
                        help="a hand-made server that goes wrong in this way")
    args = parser.parse_args()
    if args.decode:
        with open(args.decode, "rb") as f:
            raw = f.read()
        try:
            view = decode(raw, args.smtputf8_headers)
        except Exception as error:
            view = {"parse_error": f"{type(error).__name__}: {error}"}
        sys.stdout.write(json.dumps(view, ensure_ascii=False))
        return
    if not args.out or not args.certs:
        parser.error("--out and --certs are required")
    logging.basicConfig(level=getattr(logging, os.environ.get("SMTP_FIXTURE_LOG", "CRITICAL")))
    os.makedirs(args.out, exist_ok=True)

    ca, good, bad = make_certificates(args.certs)
    cert = bad if args.untrusted_certificate else good
    recorder = Recorder(args.out, args.sink)
    loop = asyncio.get_running_loop()

    if args.silent:
        server = await asyncio.start_server(silent_client, "127.0.0.1", 0)
    elif args.misbehave:
        server = await asyncio.start_server(
            lambda r, w: misbehaving_client(r, w, args.misbehave), "127.0.0.1", 0)
    else:
        def authenticate(server, session, envelope, mechanism, auth_data):
            ok = (auth_data.login == args.user.encode("utf-8")
                  and auth_data.password == args.password.encode("utf-8"))
            if args.auth_reply:
                # A provider's own refusal, whatever the credentials.
                return AuthResult(success=False, handled=False, message=args.auth_reply)
            return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

        handler = Handler(args, recorder)
        server_class = make_server_class(args, recorder)
        context = tls_context(cert) if args.tls != "none" else None
        offered = args.auth_mechanisms.split(",") if args.auth else []
        exclude = [m for m in ("PLAIN", "LOGIN") if m not in offered]

        def factory():
            return server_class(
                handler,
                hostname="fixture.localhost",
                enable_SMTPUTF8=args.smtputf8,
                tls_context=context if args.tls == "starttls" else None,
                require_starttls=args.tls == "starttls" and not args.optional_starttls,
                auth_require_tls=args.tls == "starttls" and not args.auth_before_tls,
                auth_exclude_mechanism=exclude,
                authenticator=authenticate,
                loop=loop,
            )

        server = await loop.create_server(
            factory, "127.0.0.1", 0, ssl=context if args.tls == "implicit" else None)

    port = server.sockets[0].getsockname()[1]
    hostname = socket.gethostname()
    try:
        fqdn = socket.getaddrinfo(hostname, None, flags=socket.AI_CANONNAME)[0][3] or hostname
    except OSError:
        fqdn = hostname
    print("READY " + json.dumps({"port": port, "ca": ca, "fqdn": fqdn}), flush=True)

    # Serve until the test closes our stdin.
    await loop.run_in_executor(None, sys.stdin.buffer.read)
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
