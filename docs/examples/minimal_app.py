#!/usr/bin/env python3
"""A complete external application on the kestrel module.

It joins the session bus under its application id, asks the Trellis service
to route message types to it (the module registers them again whenever the
service comes back), answers feature-capability questions for the features
named with --feature, and prints every message it receives (the module has
checked its sender) as one line, requests to come forward (Activate) too.
SIGINT or SIGTERM unregister and end it.

    python3 minimal_app.py --app-id vtsc.example.pyapp --register vtsc.example.Ping --feature pagecount

Needs the kestrel module of the trellis package (on python3-gi).
"""

import argparse
import json
import logging
import signal
import sys

import kestrel


def text(value):
    return json.dumps(value, ensure_ascii=False)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app-id", default="vtsc.example.pyapp")
    parser.add_argument("--app-version", default="1.0")
    parser.add_argument("--register", action="append", default=[], metavar="TYPE",
                        help="message type to ask the service for (repeatable)")
    parser.add_argument("--feature", action="append", default=[], metavar="NAME",
                        help="feature this application implements (repeatable)")
    parser.add_argument("--service", help="the service's application id (default: $KESTREL_SERVICE_APP_ID "
                                          "or vtsc.trellis.service)")
    args = parser.parse_args()
    # The module tells what it does (joined, registered, refused a sender,
    # answered a feature question) through logging; printed as our own lines.
    logging.basicConfig(level=logging.INFO, format="minimal_app: %(message)s", stream=sys.stdout)

    app = kestrel.Application(args.app_id, args.app_version, service=args.service, features=args.feature)
    joined = app.join()
    if not joined:
        logging.error("could not join as %s: %s", args.app_id, joined.value)
        return 1
    for sign in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sign, lambda *unused: app.leave())
    app.register(*(args.register or ["vtsc.example.Ping"]))

    for message in app.messages():  # until the application has left
        logging.info("%s name=%s from=%s version=%s payload=%s", message.member, text(message.name),
                     text(message.sender), text(message.sender_version),
                     text(message.payload) if message.payload is not None else "(null)")
    logging.info("stopped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
