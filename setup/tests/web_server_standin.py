#!/usr/bin/env python3
"""Stands in for the maker's web server on the loopback address: records each request's line
and agent in a log, one "<request line>|<agent>" a line, and answers 200 with a scripted body:
the content of ANSWER_FILE at the time of the request, or nothing when there is no such file.
Usage: web_server_standin.py PORT_FILE LOG_FILE [PORT [ANSWER_FILE]] (the port, chosen freely
unless given or when given as 0, is written to PORT_FILE)."""
import http.server
import os
import sys


class Recorder(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(sys.argv[2], "a") as log:
            log.write("%s|%s\n" % (self.requestline, self.headers.get("User-Agent", "")))
        body = b""
        if len(sys.argv) > 4 and os.path.exists(sys.argv[4]):
            with open(sys.argv[4], "rb") as answer:
                body = answer.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


port = int(sys.argv[3]) if len(sys.argv) > 3 else 0
server = http.server.HTTPServer(("127.0.0.1", port), Recorder)
with open(sys.argv[1], "w") as port_file:
    port_file.write(str(server.server_address[1]))
server.serve_forever()
