#!/usr/bin/env python3
"""A messaging-library peer that this project did not write: Debian's
python3-dbus, speaking the library's bus protocol directly, honestly or as
an attacker would. It may own the name (and the router name) of an
application id, then calls Deliver (or Forward) on the participant of
another and prints how the call was answered. Attacks: --forge-owner sends
NameOwnerChanged signals of its own straight to the receiver first,
--extra-argument adds an argument to Deliver, --flood sends many Deliver
calls that each claim a new id. --hold only keeps its names for a while.
--routes asks the receiver for its route tables instead and prints them, one
line per message type and per receiver:
    type=TYPE
      applet=TARGETID|TARGETVERSION|TARGETINSTANCE|MAINTHREAD(0/1)
      app=APPID|APPVERSION
(with --repeat N it asks N times and ends each answer with a line "--").

Used by the messaging-library and host tests; exits 0 when the call was
acknowledged (--flood, --hold: when done; --routes: answered), 1 when it was
refused or failed, 2 on bad arguments, 4 when python3-dbus is missing.
"""
import argparse
import sys
import time

try:
    import dbus
    import dbus.lowlevel
except ImportError:
    print("python3-dbus is not installed")
    sys.exit(4)

PREFIX = "com.veltrix.Kestrel.App."
ROUTER_PREFIX = "com.veltrix.Kestrel.Router."
PATH = "/com/veltrix/Kestrel"
INTERFACE = "com.veltrix.Kestrel1"
DRIVER = "org.freedesktop.DBus"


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


def own(bus, name):
    reply = bus.request_name(name, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    if reply != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        print("could not own", name)
        return False
    return True


def forge_owner(bus, receiver, claim):
    """Sends NameOwnerChanged(name, "", owner) to `receiver` alone, as if the bus had."""
    app_id, _, owner = claim.partition("=")
    new_owner = bus.get_unique_name() if owner == "self" else ""
    signal = dbus.lowlevel.SignalMessage("/org/freedesktop/DBus", DRIVER, "NameOwnerChanged")
    signal.set_destination(receiver)
    signal.append(bus_name(app_id), "", new_owner, signature="sss")
    bus.send_message(signal)


def flood(bus, receiver, count, payload_size):
    """Deliver calls that each claim a new id, sent without waiting."""
    payload = "x" * payload_size
    for index in range(count):
        call = dbus.lowlevel.MethodCallMessage(receiver, PATH, INTERFACE, "Deliver")
        call.append("kestrel.SuiteMessage.flood", True, payload, "vtsc.flood.%d" % index, "", False,
                    signature="sbsssb")
        call.set_no_reply(True)
        bus.send_message(call)
    bus.flush()
    print("flooded", count)


def print_routes(routes):
    """The Routes answer, a(sa(sssb)a(ss)), one line per entry."""
    for message_type, applets, apps in routes:
        print("type=%s" % message_type)
        for target_id, version, instance, main_thread in applets:
            print("  applet=%s|%s|%s|%d" % (target_id, version, instance, 1 if main_thread else 0))
        for app_id, version in apps:
            print("  app=%s|%s" % (app_id, version))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--own", help="application id whose name to own first")
    parser.add_argument("--own-router", help="application id whose router name to own too")
    parser.add_argument("--claim", help="application id the message claims as sender")
    parser.add_argument("--to", help="application id of the receiver")
    parser.add_argument("--name", help="message name")
    parser.add_argument("--payload")
    parser.add_argument("--version", default="")
    parser.add_argument("--forward-origin", help="send a Forward naming this original sender")
    parser.add_argument("--forge-owner", action="append", default=[], metavar="APPID=self|none",
                        help="first tell the receiver that APPID's name is owned by this client, or by nobody")
    parser.add_argument("--extra-argument", help="append this text to the Deliver arguments")
    parser.add_argument("--flood", type=int, help="send this many Deliver calls, each claiming a new id")
    parser.add_argument("--payload-size", type=int, default=64)
    parser.add_argument("--hold", type=float, metavar="SECONDS", help="only keep the names owned this long")
    parser.add_argument("--routes", action="store_true", help="ask --to for its route tables and print them")
    parser.add_argument("--repeat", type=int, help="with --routes: ask this many times")
    args = parser.parse_args()

    bus = dbus.SessionBus()
    if args.own is not None and not own(bus, bus_name(args.own)):
        return 1
    if args.own_router is not None and not own(bus, ROUTER_PREFIX + escape_label(args.own_router)):
        return 1
    if args.hold is not None:
        print("holding")
        sys.stdout.flush()
        time.sleep(args.hold)
        return 0
    if args.to is None:
        parser.error("--to is needed")
    try:
        owner = bus.get_name_owner(bus_name(args.to))
        for claim in args.forge_owner:
            forge_owner(bus, owner, claim)
        if args.flood is not None:
            flood(bus, owner, args.flood, args.payload_size)
            return 0
        if args.routes:
            target = bus.get_object(owner, PATH, introspect=False)
            for _ in range(args.repeat or 1):
                print_routes(target.Routes(dbus_interface=INTERFACE, signature=""))
                if args.repeat is not None:
                    print("--")
                    sys.stdout.flush()
            sys.stdout.flush()
            return 0
        if args.claim is None or args.name is None:
            parser.error("--claim and --name are needed")
        target = bus.get_object(owner, PATH, introspect=False)
        has_payload = args.payload is not None
        payload = args.payload if has_payload else ""
        if args.forward_origin is not None:
            target.Forward(args.name, has_payload, payload, args.claim, args.forward_origin, args.version,
                           dbus_interface=INTERFACE, signature="sbssss")
        elif args.extra_argument is not None:
            target.Deliver(args.name, has_payload, payload, args.claim, args.version, False, args.extra_argument,
                           dbus_interface=INTERFACE, signature="sbsssbs")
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
