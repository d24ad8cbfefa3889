#!/usr/bin/env python3
"""An https service on 127.0.0.1 for the Windows redirect tests.

    tls_redirect_server.py CERT.pem KEY.pem

Prints its port on the first line of standard output, then serves until it is
ended. A GET of the secret-name listing answers with one name, OVER_TLS,
unless its env parameter is "plain-PORT": then it redirects (302) to the same
listing over plain http on 127.0.0.1:PORT, which orv must refuse to follow.
"""
import http.server
import json
import ssl
import sys
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        env = urllib.parse.parse_qs(url.query).get("env", [""])[0]
        if env.startswith("plain-"):
            self.send_response(302)
            self.send_header("Location", "http://127.0.0.1:%s%s?env=development" % (env[len("plain-"):], url.path))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = json.dumps({"secrets": [{"key": "OVER_TLS", "env": env}]}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
