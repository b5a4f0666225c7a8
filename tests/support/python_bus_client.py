#!/usr/bin/env python3
"""A messaging-library peer that this project did not write: Debian's
python3-dbus, speaking the library's bus protocol directly. It may own the
name of one application id, then calls Deliver (or Forward) on the
participant of another and prints how the call was answered.

Used by the messaging-library and host tests; exits 0 when the call was
acknowledged, 1 when it was refused or failed, 2 on bad arguments, 4 when
python3-dbus is missing.
"""
import argparse
import sys

try:
    import dbus
except ImportError:
    print("python3-dbus is not installed")
    sys.exit(4)

PREFIX = "com.veltrix.Kestrel.App."
PATH = "/com/veltrix/Kestrel"
INTERFACE = "com.veltrix.Kestrel1"


def escape_label(text):
    """The library's escaping: letters and digits stay, other bytes as _xx."""
    if not text:
        return "_"
    out = []
    for index, byte in enumerate(text.encode("utf-8")):
        char = chr(byte)
        keep = char.isascii() and char.isalnum() and not (index == 0 and char.isdigit())
        out.append(char if keep else "_%02x" % byte)
    return "".join(out)


def bus_name(app_id):
    return PREFIX + escape_label(app_id)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--own", help="application id whose name to own first")
    parser.add_argument("--claim", required=True, help="application id the message claims as sender")
    parser.add_argument("--to", required=True, help="application id of the receiver")
    parser.add_argument("--name", required=True, help="message name")
    parser.add_argument("--payload")
    parser.add_argument("--version", default="")
    parser.add_argument("--forward-origin", help="send a Forward naming this original sender")
    args = parser.parse_args()

    bus = dbus.SessionBus()
    if args.own is not None:
        reply = bus.request_name(bus_name(args.own), dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
        if reply != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
            print("could not own", bus_name(args.own))
            return 1
    try:
        owner = bus.get_name_owner(bus_name(args.to))
        target = bus.get_object(owner, PATH, introspect=False)
        has_payload = args.payload is not None
        payload = args.payload if has_payload else ""
        if args.forward_origin is not None:
            target.Forward(args.name, has_payload, payload, args.claim, args.forward_origin, args.version,
                           dbus_interface=INTERFACE, signature="sbssss")
        else:
            target.Deliver(args.name, has_payload, payload, args.claim, args.version, False,
                           dbus_interface=INTERFACE, signature="sbsssb")
    except dbus.exceptions.DBusException as error:
        print("refused:", error.get_dbus_name(), error.get_dbus_message())
        sys.stdout.flush()
        return 1
    print("delivered")
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
