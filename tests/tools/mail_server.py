#!/usr/bin/python3
"""A real SMTP server for the mail tests: aiosmtpd on 127.0.0.1 and a free port.

Prints "PORT smtp <n>" and "READY" on stdout, then serves until stdin is closed. A mail with a
line over 998 octets is refused. Every accepted message is written to --out as <n>.eml (the
bytes received) and <n>.json (the envelope, the login and the message as Python's email package
reads it: decoded subject and body).
"""
import argparse
import asyncio
import hmac
import json
import os
import secrets
import ssl
import sys
from email import message_from_bytes, policy

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword, auth_mechanism


class Server(SMTP):
    credentials = None
    # A line of at most 998 octets and its CR LF (RFC 5321 4.5.3.1.6); a longer one in DATA is
    # answered "500 Line too long" and the mail refused, as strict servers do.
    line_length_limit = 1000

    @auth_mechanism("CRAM-MD5")
    async def auth_CRAM_MD5(self, _, args):
        challenge = f"<{secrets.token_hex(8)}@127.0.0.1>".encode()
        response = await self.challenge_auth(challenge)
        if not isinstance(response, bytes) or b" " not in response:
            return AuthResult(success=False, handled=False)
        user, digest = response.rsplit(b" ", 1)
        login, password = self.credentials
        expected = hmac.new(password, challenge, "md5").hexdigest().encode()
        ok = user == login and hmac.compare_digest(digest, expected)
        return AuthResult(success=ok, handled=False,
                          auth_data=LoginPassword(user, b""))


class Handler:
    def __init__(self, out, refused):
        self.out = out
        self.refused = set(refused)
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.refused:
            return "550 5.1.1 Recipient refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.out, str(self.count))
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        msg = message_from_bytes(envelope.original_content, policy=policy.default)
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "login": session.login_data.decode() if session.login_data else "",
            "tls": (session.ssl is not None
                    or server.transport.get_extra_info("ssl_object") is not None),
            "from": str(msg["From"] or ""),
            "to": str(msg["To"] or ""),
            "cc": str(msg["Cc"] or ""),
            "subject": str(msg["Subject"] or ""),
            "body": msg.get_content(),
            "content_type": msg.get_content_type(),
            "charset": msg.get_content_charset() or "",
            "transfer_encoding": str(msg["Content-Transfer-Encoding"] or ""),
        }
        with open(base + ".json.tmp", "w", encoding="utf-8") as f:
            json.dump(record, f, ensure_ascii=False)
        os.rename(base + ".json.tmp", base + ".json")
        return "250 2.0.0 Message accepted"


def authenticator(login, password):
    def check(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == login
              and auth_data.password == password)
        return AuthResult(success=ok, handled=False, auth_data=auth_data)
    return check


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mode", choices=["plain", "starttls", "implicit"], default="plain")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--auth", help="user:password; AUTH is then required")
    p.add_argument("--mechanisms", default="", help="offered AUTH methods, comma separated")
    p.add_argument("--refuse", action="append", default=[])
    p.add_argument("--out", required=True)
    a = p.parse_args()

    context = None
    if a.mode != "plain":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(a.cert, a.key)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    handler = Handler(a.out, a.refuse)
    kwargs = {"hostname": "test.invalid"}
    if a.mode == "starttls":
        kwargs.update(tls_context=context, require_starttls=True)
    if a.auth:
        login, password = (x.encode() for x in a.auth.split(":", 1))
        Server.credentials = (login, password)
        kwargs.update(authenticator=authenticator(login, password), auth_required=True,
                      auth_require_tls=False)
        if a.mechanisms:
            wanted = set(a.mechanisms.split(","))
            kwargs["auth_exclude_mechanism"] = [
                m for m in ("PLAIN", "LOGIN", "CRAM-MD5") if m not in wanted]
    else:
        kwargs["auth_exclude_mechanism"] = ["PLAIN", "LOGIN", "CRAM-MD5"]

    def factory():
        return Server(handler, loop=loop, **kwargs)

    server = loop.run_until_complete(loop.create_server(
        factory, "127.0.0.1", 0, ssl=context if a.mode == "implicit" else None))
    print(f"PORT smtp {server.sockets[0].getsockname()[1]}", flush=True)
    print("READY", flush=True)
    loop.add_reader(sys.stdin.fileno(), lambda: sys.stdin.buffer.read1(1024) or loop.stop())
    loop.run_forever()


if __name__ == "__main__":
    main()
