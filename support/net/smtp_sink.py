#!/usr/bin/python3
"""An independent SMTP peer for the mail tests: Debian's aiosmtpd on
127.0.0.1, on a port the system picks (printed as the first line of
standard output), writing each accepted mail as one JSON line.

  smtp_sink.py serve OUT.jsonl [--cert PEM --key PEM [--require-tls]]
                               [--user NAME --password TEXT]
  smtp_sink.py summary OUT.jsonl

serve runs until SIGTERM or until its standard input closes (so a test
that dies leaves no sink behind). With --user, AUTH is required (and, as
aiosmtpd insists, only after STARTTLS when TLS is offered).

summary reads each mail back with Python's email module and prints plain
lines a test can compare:
  mail N connection C tls yes|no login NAME|-
  envelope-from ADDRESS
  envelope-to ADDRESS ...
  header NAME: DECODED VALUE        (every header, in order)
  part CONTENT-TYPE CHARSET|- DISPOSITION|- FILENAME|- SIZE SHA1
  text ESCAPED                      (each text part's decoded text)
  defect DESCRIPTION                (whatever the parser found wrong)
"""
import asyncio
import email
import email.policy
import hashlib
import json
import logging
import signal
import socket
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Sink:
    def __init__(self, out):
        self.out = out

    async def handle_DATA(self, server, session, envelope):
        record = {
            "connection": server.connection_number,
            "tls": session.ssl is not None,
            "login": server.login_name,
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "data": envelope.original_content.decode("latin-1"),
        }
        self.out.write(json.dumps(record) + "\n")
        self.out.flush()
        return "250 OK"


def serve(args):
    # aiosmtpd warns about its own use of a deprecated field on each login.
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    path = args[0]
    flags = [a for a in args[1:] if a == "--require-tls"]
    rest = [a for a in args[1:] if a != "--require-tls"]
    options = dict(zip(rest[0::2], rest[1::2]))
    require_tls = bool(flags)
    tls = None
    if "--cert" in options:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(options["--cert"], options["--key"])
    user = options.get("--user")
    password = options.get("--password", "")
    out = open(path, "a", encoding="utf-8")
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    handler = Sink(out)
    count = [0]

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user
              and auth_data.password.decode() == password)
        if ok:
            server.login_name = user
        return AuthResult(success=ok)

    def factory():
        count[0] += 1
        smtp = SMTP(handler, hostname="sink.test", tls_context=tls, require_starttls=require_tls,
                    authenticator=authenticator if user else None, auth_required=bool(user),
                    auth_require_tls=tls is not None, loop=loop)
        smtp.connection_number = count[0]
        smtp.login_name = "-"
        return smtp

    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", 0))
    sock.listen(64)
    server = loop.run_until_complete(loop.create_server(factory, sock=sock))
    print(sock.getsockname()[1], flush=True)
    loop.add_signal_handler(signal.SIGTERM, loop.stop)

    def stdin_ready():
        if not sys.stdin.buffer.read1(4096):
            loop.stop()

    loop.add_reader(sys.stdin.fileno(), stdin_ready)
    loop.run_forever()
    # Stopping by standard input and by SIGTERM may both happen: the second
    # must not kill the process while it winds down.
    loop.remove_signal_handler(signal.SIGTERM)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    server.close()
    loop.run_until_complete(server.wait_closed())
    out.close()
    return 0


def escape(text):
    return text.replace("\\", "\\\\").replace("\r", "\\r").replace("\n", "\\n")


def summary(args):
    with open(args[0], encoding="utf-8") as f:
        lines = [json.loads(line) for line in f if line.strip()]
    for n, record in enumerate(lines, 1):
        print(f"mail {n} connection {record['connection']} tls {'yes' if record['tls'] else 'no'} "
              f"login {record['login']}")
        print(f"envelope-from {record['mail_from']}")
        print("envelope-to " + " ".join(record["rcpt_tos"]))
        message = email.message_from_bytes(record["data"].encode("latin-1"), policy=email.policy.default)
        for name, value in message.items():
            print(f"header {name}: {escape(str(value))}")
        for part in message.walk():
            if part.is_multipart():
                continue
            payload = part.get_payload(decode=True) or b""
            print(f"part {part.get_content_type()} {part.get_content_charset() or '-'} "
                  f"{part.get_content_disposition() or '-'} {part.get_filename() or '-'} "
                  f"{len(payload)} {hashlib.sha1(payload).hexdigest()}")
            if part.get_content_maintype() == "text":
                print("text " + escape(part.get_content()))
        for part in message.walk():
            for defect in part.defects:
                print(f"defect {type(defect).__name__}")
    return 0


if __name__ == "__main__":
    command, rest = sys.argv[1], sys.argv[2:]
    sys.exit(serve(rest) if command == "serve" else summary(rest))
