"""An SMTP server for tests (Debian's aiosmtpd): stores every message it accepts in a Maildir,
optionally over TLS (STARTTLS or TLS from the first byte) and with a required login.

Each login attempt is appended to the --logins file as one JSON line: the mechanism, the user
name and whether it was accepted; never the password, which comes from --password-file rather
than the command line. Runs until SIGTERM or SIGINT, or until its parent is gone.
"""

import argparse
import json
import logging
import os
import signal
import ssl
import sys
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.handlers import Mailbox
from aiosmtpd.smtp import AuthResult, LoginPassword

MECHANISMS = ("LOGIN", "PLAIN")


class Logins:
    """Accepts one user name and password, and records every attempt."""

    def __init__(self, user, password, record):
        self.user = user.encode()
        self.password = password
        self.record = record

    def __call__(self, server, session, envelope, mechanism, auth_data):
        accepted = (isinstance(auth_data, LoginPassword) and auth_data.login == self.user
                    and auth_data.password == self.password)
        login = auth_data.login if isinstance(auth_data, LoginPassword) else b""
        with open(self.record, "a", encoding="utf-8") as f:
            f.write(json.dumps({"mechanism": mechanism, "user": login.decode("utf-8", "replace"),
                                "accepted": accepted}) + "\n")
        # Not handled: aiosmtpd answers a refused login itself (535).
        return AuthResult(success=accepted, handled=False)


def arguments():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--maildir", required=True)
    p.add_argument("--tls", choices=("none", "starttls", "implicit"), default="none")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user", help="require a login by this user")
    p.add_argument("--password-file", help="the user's password: the whole file")
    p.add_argument("--mechanisms", default=",".join(MECHANISMS), help="offered, comma-separated")
    p.add_argument("--logins", help="append each login attempt here")
    a = p.parse_args()
    if a.tls != "none" and not (a.cert and a.key):
        p.error("TLS needs --cert and --key")
    if a.user and (a.tls == "none" or not a.password_file or not a.logins):
        p.error("a login needs TLS, --password-file and --logins")
    return a


def main():
    a = arguments()
    kwargs = {"hostname": "127.0.0.1", "port": a.port, "server_hostname": "localhost"}
    if a.tls != "none":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(a.cert, a.key)
        kwargs["ssl_context" if a.tls == "implicit" else "tls_context"] = context
    if a.user:
        with open(a.password_file, "rb") as f:
            password = f.read()
        offered = {m.strip().upper() for m in a.mechanisms.split(",")}
        kwargs.update(
            authenticator=Logins(a.user, password, a.logins),
            auth_required=True,
            # aiosmtpd counts only STARTTLS as TLS; with TLS from the first byte a login is
            # never in clear anyway.
            auth_require_tls=a.tls == "starttls",
            auth_exclude_mechanism=[m for m in MECHANISMS if m not in offered])

    # Without TLS required for a login, aiosmtpd warns on every connection; errors still show.
    warnings.filterwarnings("ignore", "Requiring AUTH while not requiring TLS")
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    # The signals wait here, not in the server's thread (which inherits the mask).
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    parent = os.getppid()
    controller = Controller(Mailbox(a.maildir), **kwargs)
    controller.start()
    print(f"listening on 127.0.0.1:{a.port}", flush=True)
    while signal.sigtimedwait({signal.SIGTERM, signal.SIGINT}, 1.0) is None:
        if os.getppid() != parent:  # the test ended without stopping us
            break
    controller.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
