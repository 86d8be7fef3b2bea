#!/usr/bin/env python3
"""A stand-in for the SAP bridge service's backend, for tests only.

Listens on 127.0.0.1 on a port of the system's choosing and prints the port
as its first line. Function calls arrive as POST /api/{kind} with a JSON body
{"args", "format", "path"} and are routed by "path". The test steers it
through /control/...:

  POST /control/script  {"path", "status"?, "body"?, "delay"?, "drop"?, "times"?}
       the next answer(s) to that path: the given HTTP status and raw body, after
       a delay in seconds, or the connection dropped without an answer
  POST /control/config  {"exp_in"?, "sub"?, "reject_with_401"?}
       lifetime and subject of the access tokens it mints; answer protected
       calls without a valid bearer with HTTP 401 instead of the error body
  POST /control/refresh {"refreshToken"}   a refresh token it will accept
  POST /control/mint    {"exp"?, "sub"?}    answers {"token": a JWT}
  GET  /control/log     every /api request: method, target, header lines, body
  GET  /control/opened  every `sealed` of a protected/sap:connect as it opened it:
       {"systemId", "plaintext"} or {"systemId", "error"}

It holds an RSA key pair of its own: protected/sap:sealingKey answers with the
public key, and protected/sap:connect opens `sealed` with the private one and
associated data rebuilt from organizationId, the caller's subject (the part
of the token's "sub" before "|") and systemId.
"""
import base64
import http.server
import json
import socketserver
import sys
import threading
import time

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

SIGN_IN_CODE = "123456"

lock = threading.Lock()
sealing_lock = threading.Lock()
log = []
scripts = {}
config = {"exp_in": 3600, "sub": "u1|session", "reject_with_401": False}
valid_tokens = set()
refresh_tokens = set()
counter = [0]
opened = []
SEALING_KID = "fake-kid-1"
sealing_key = []


def sealing_private():
    """The service's own sealing key, made when first asked for: most tests
    never seal, and making it is most of the service's start."""
    with sealing_lock:
        if not sealing_key:
            sealing_key.append(rsa.generate_private_key(public_exponent=65537, key_size=2048))
        return sealing_key[0]


def sealing_pem():
    return sealing_private().public_key().public_bytes(
        serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo).decode("ascii")


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def mint(claims):
    header = b64url(json.dumps({"alg": "none", "typ": "JWT"}).encode())
    body = b64url(json.dumps(claims).encode())
    token = header + "." + body + ".sig"
    valid_tokens.add(token)
    return token


def new_tokens():
    counter[0] += 1
    claims = {"sub": config["sub"], "n": counter[0]}
    if config["exp_in"] is not None:
        claims["exp"] = int(time.time()) + int(config["exp_in"])
    refresh = "refresh-%d" % counter[0]
    refresh_tokens.add(refresh)
    return {"token": mint(claims), "refreshToken": refresh}


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def token_subject(token):
    try:
        claims = json.loads(b64url_decode(token.split(".")[1]))
        return str(claims.get("sub", "")).split("|")[0]
    except (ValueError, IndexError, AttributeError):
        return ""


def open_sealed(args, bearer):
    """The plaintext of args["sealed"], or why it does not open."""
    try:
        envelope = json.loads(b64url_decode(args["sealed"]))
        aes_key = sealing_private().decrypt(
            b64url_decode(envelope["wk"]),
            padding.OAEP(mgf=padding.MGF1(hashes.SHA256()), algorithm=hashes.SHA256(), label=None))
        associated = "v1|org=%s|owner=%s|system=%s" % (
            args.get("organizationId", ""), token_subject(bearer), args.get("systemId", ""))
        plain = AESGCM(aes_key).decrypt(b64url_decode(envelope["iv"]), b64url_decode(envelope["ct"]),
                                        associated.encode())
        return {"systemId": args.get("systemId"), "plaintext": plain.decode("utf-8")}
    except (InvalidTag, ValueError, KeyError, TypeError) as fault:
        return {"systemId": args.get("systemId"), "error": type(fault).__name__}


def success(value):
    return 200, json.dumps({"status": "success", "value": value})


def not_authenticated():
    if config["reject_with_401"]:
        return 401, "unauthorized"
    return 200, json.dumps({"status": "error", "errorMessage": "Not authenticated"})


def default_answer(path, args, bearer):
    if path == "auth:signIn":
        if "refreshToken" in args:
            given = args["refreshToken"]
            if given in refresh_tokens:
                refresh_tokens.discard(given)  # refresh tokens rotate
                return success({"tokens": new_tokens()})
            return success({"tokens": None})
        params = args.get("params", {})
        if "code" in params:
            if params["code"] == SIGN_IN_CODE:
                return success({"tokens": new_tokens()})
            return 200, json.dumps({"status": "error", "errorData": "Could not verify code"})
        return success({"started": True})
    if bearer not in valid_tokens:
        return not_authenticated()
    if path == "auth:signOut":
        valid_tokens.discard(bearer)
        return success(None)
    if path == "protected/organizations:current":
        return success({"id": "o1", "name": "Acme"})
    if path == "protected/users:viewer":
        return success({"organizations": [{"id": "o1", "name": "Acme"}]})
    if path == "protected/sap_systems:list":
        return success({"systems": []})
    if path == "protected/sap_systems:create":
        counter[0] += 1
        return success({"systemId": "sys-%d" % counter[0]})
    if path == "protected/sap_devices:register":
        return success({"machineId": "machine-1"})
    if path == "protected/sap:sealingKey":
        return success({"kid": SEALING_KID, "publicKeyPem": sealing_pem()})
    if path == "protected/sap:connect":
        if opened and "error" in opened[-1]:
            return success({"ok": False, "error": "cannot_open"})
        return success({"ok": True, "error": None, "toolsCount": 0})
    return success(None)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # An answer goes out as two writes, its head and its body: with Nagle's
    # algorithm the body waited for the client's delayed acknowledgement of
    # the head, some 40 ms for every request.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def body(self):
        length = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(length).decode("utf-8", "replace")

    def answer(self, status, text, content_type="application/json"):
        data = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/control/log":
            with lock:
                return self.answer(200, json.dumps(log))
        if self.path == "/control/opened":
            with lock:
                return self.answer(200, json.dumps(opened))
        self.answer(404, "{}")

    def do_POST(self):
        text = self.body()
        if self.path.startswith("/control/"):
            return self.control(self.path[len("/control/"):], json.loads(text or "{}"))
        if not self.path.startswith("/api/"):
            return self.answer(404, "{}")
        header_lines = [name + ": " + value for name, value in self.headers.items()]
        try:
            request = json.loads(text)
        except ValueError:
            request = {}
        path = request.get("path", "") if isinstance(request, dict) else ""
        args = request.get("args", {}) if isinstance(request, dict) else {}
        auth = self.headers.get("Authorization", "")
        bearer = auth[len("Bearer "):] if auth.startswith("Bearer ") else None
        with lock:
            log.append({"method": self.command, "target": self.path, "headers": header_lines, "body": text})
            if path == "protected/sap:connect" and isinstance(args, dict):
                opened.append(open_sealed(args, bearer or ""))
            script = None
            queued = scripts.get(path)
            if queued:
                script = queued[0]
                script["times"] -= 1
                if script["times"] <= 0:
                    queued.pop(0)
            if script is None:
                status, answer = default_answer(path, args if isinstance(args, dict) else {}, bearer)
        if script is not None:
            if script.get("delay"):
                time.sleep(script["delay"])
            if script.get("drop"):
                self.close_connection = True
                self.connection.shutdown(2)
                return
            status, answer = script.get("status", 200), script.get("body", "{}")
            if not isinstance(answer, str):
                answer = json.dumps(answer)
        self.answer(status, answer, "text/html" if status == 502 else "application/json")

    def control(self, verb, data):
        with lock:
            if verb == "script":
                entry = dict(data)
                entry["times"] = int(data.get("times", 1))
                scripts.setdefault(data["path"], []).append(entry)
                return self.answer(200, "{}")
            if verb == "config":
                config.update(data)
                return self.answer(200, "{}")
            if verb == "refresh":
                refresh_tokens.add(data["refreshToken"])
                return self.answer(200, "{}")
            if verb == "mint":
                claims = {k: v for k, v in data.items()}
                return self.answer(200, json.dumps({"token": mint(claims)}))
        self.answer(404, "{}")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
