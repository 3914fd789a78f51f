#!/usr/bin/python3
"""An SMTP server for the viewer's e-mail tests (aiosmtpd, loopback only).

Listens on 127.0.0.1 on a free port and writes that port to --port-file once it accepts
connections. Every message it takes is appended to --messages as one JSON line: the envelope's
sender and recipients, the login used (if any) and the message text. With --user and --password
it offers AUTH (PLAIN and LOGIN, without TLS, accepting LOGIN only) and requires it; --reject
refuses that recipient; --tls offers STARTTLS with a self-signed certificate and notes in
--port-file + ".starttls" that a client asked for it.
"""
import argparse
import asyncio
import json
import os
import ssl
import subprocess

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Recorder:
    def __init__(self, messages, reject):
        self.messages = messages
        self.reject = reject

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address == self.reject:
            return "550 5.1.1 mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        login = session.auth_data.login.decode() if isinstance(session.auth_data, LoginPassword) else None
        record = {
            "from": envelope.mail_from,
            "to": envelope.rcpt_tos,
            "login": login,
            "data": envelope.content.decode("utf-8", "replace"),
        }
        with open(self.messages, "a", encoding="utf-8") as out:
            out.write(json.dumps(record) + "\n")
        return "250 Message accepted"


class NotingSMTP(SMTP):
    """Notes that a client asked for STARTTLS before going on as usual."""

    def __init__(self, *args, note=None, **kwargs):
        super().__init__(*args, **kwargs)
        self.note = note

    async def smtp_STARTTLS(self, arg):
        if self.note:
            open(self.note, "w").close()
        await super().smtp_STARTTLS(arg)


def self_signed_context(directory):
    cert, key = os.path.join(directory, "cert.pem"), os.path.join(directory, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    return context


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--messages", required=True)
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--reject")
    parser.add_argument("--tls", action="store_true")
    args = parser.parse_args()

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (mechanism == "LOGIN" and isinstance(auth_data, LoginPassword)
              and auth_data.login.decode() == args.user
              and auth_data.password.decode() == args.password)
        # A refusal is left to aiosmtpd, which answers 535.
        return AuthResult(success=True, auth_data=auth_data) if ok else AuthResult(success=False, handled=False)

    options = {}
    if args.user is not None:
        options.update(authenticator=authenticator, auth_required=True, auth_require_tls=False)
    if args.tls:
        options.update(tls_context=self_signed_context(os.path.dirname(args.port_file)),
                       require_starttls=False, note=args.port_file + ".starttls")
    handler = Recorder(args.messages, args.reject)
    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(
        loop.create_server(lambda: NotingSMTP(handler, **options), "127.0.0.1", 0))
    port = server.sockets[0].getsockname()[1]
    # Written whole and renamed, so the test never reads half a number.
    with open(args.port_file + ".tmp", "w") as out:
        out.write(str(port))
    os.rename(args.port_file + ".tmp", args.port_file)
    loop.run_forever()


if __name__ == "__main__":
    main()
