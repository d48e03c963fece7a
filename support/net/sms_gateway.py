#!/usr/bin/python3
"""An independent SMS gateway for the SMS tests, on Python's standard
http.server: HTTP/1.1 with keep-alive on 127.0.0.1, on a port the system
picks (printed as the first line of standard output). Each request is
written as one JSON line: connection number, method, path, the query and
form fields decoded (both "+" and "%20" read as a blank), User-Agent and
Content-Type. Runs until SIGTERM or until its standard input closes.

  sms_gateway.py serve OUT.jsonl
  sms_gateway.py summary OUT.jsonl

summary prints plain lines a test can compare, per request:
  request N connection C METHOD PATH
  query NAME=VALUE                  (decoded, in order; \r \n escaped)
  form NAME=VALUE
  user-agent TEXT
  content-type TEXT

Replies: /appserv/smsc_credit.php "200,1234.50"; /appserv/smsc.php
"<phoneno>,<n>,200"; /smsblast.asp "200"; /login and /send XML with
status "ok" (login also a sessionid); anything else 404.
"""
import http.server
import json
import signal
import sys
import threading
import urllib.parse

def escape(text):
    return text.replace("\\", "\\\\").replace("\r", "\\r").replace("\n", "\\n")


if sys.argv[1] == "summary":
    with open(sys.argv[2], encoding="utf-8") as f:
        for n, line in enumerate((l for l in f if l.strip()), 1):
            r = json.loads(line)
            print(f"request {n} connection {r['connection']} {r['method']} {r['path']}")
            for kind in ("query", "form"):
                for name, values in r[kind].items():
                    for value in values:
                        print(f"{kind} {escape(name)}={escape(value)}")
            print(f"user-agent {r['user_agent']}")
            print(f"content-type {r['content_type']}")
    sys.exit(0)

out = open(sys.argv[2], "a", encoding="utf-8")
lock = threading.Lock()
counts = {"connection": 0, "request": 0}


class Gateway(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        with lock:
            counts["connection"] += 1
            self.connection_number = counts["connection"]

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0") or "0")).decode("utf-8", "replace")
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        form = urllib.parse.parse_qs(body, keep_blank_values=True)
        with lock:
            counts["request"] += 1
            n = counts["request"]
            out.write(json.dumps({"connection": self.connection_number, "method": "POST", "path": url.path,
                                  "query": query, "form": form, "body": body,
                                  "user_agent": self.headers.get("User-Agent", ""),
                                  "content_type": self.headers.get("Content-Type", "")}) + "\n")
            out.flush()
        if url.path == "/appserv/smsc_credit.php":
            status, reply = 200, "200,1234.50"
        elif url.path == "/appserv/smsc.php":
            status, reply = 200, f"{query.get('phoneno', [''])[0]},{n},200"
        elif url.path == "/smsblast.asp":
            status, reply = 200, "200"
        elif url.path == "/login":
            status, reply = 200, f'<reply><status>ok</status><sessionid>S{n}</sessionid></reply>'
        elif url.path == "/send":
            status, reply = 200, '<reply status="ok"/>'
        else:
            status, reply = 404, "not found"
        data = reply.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Gateway)
server.daemon_threads = True
print(server.server_address[1], flush=True)
signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
threading.Thread(target=lambda: (sys.stdin.buffer.read(), server.shutdown()), daemon=True).start()
server.serve_forever()
signal.signal(signal.SIGTERM, signal.SIG_IGN)
server.server_close()
out.close()
