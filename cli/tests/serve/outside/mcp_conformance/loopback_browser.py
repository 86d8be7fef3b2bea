#!/usr/bin/env python3
"""The browser of a sign-in the conformance adapter drives: opens the page it
is given and follows redirects, as a user who approves at once, but only to
127.0.0.1, localhost or [::1]; any other address is refused before a
connection is made.

    loopback_browser.py URL
"""
import sys
import urllib.error
import urllib.parse
import urllib.request

LOOPBACK = {"127.0.0.1", "localhost", "::1"}


def loopback(url):
    parts = urllib.parse.urlsplit(url)
    return parts.scheme in ("http", "https") and parts.hostname in LOOPBACK


class LoopbackRedirects(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, req, fp, code, msg, headers, newurl):
        if not loopback(newurl):
            raise urllib.error.URLError("refused a redirect off this machine: " + newurl)
        return super().redirect_request(req, fp, code, msg, headers, newurl)


def main():
    url = sys.argv[1] if len(sys.argv) == 2 else ""
    if not loopback(url):
        print("refused a page off this machine: %r" % url, file=sys.stderr)
        sys.exit(3)
    opener = urllib.request.build_opener(LoopbackRedirects, urllib.request.ProxyHandler({}))
    try:
        with opener.open(url, timeout=30) as page:
            page.read()
    except urllib.error.HTTPError as error:
        print("the page answered %d" % error.code, file=sys.stderr)
    except urllib.error.URLError as error:
        print(str(error.reason), file=sys.stderr)
        sys.exit(3)


if __name__ == "__main__":
    main()
