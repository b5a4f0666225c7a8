#!/usr/bin/env python3
"""A messaging-library peer that this project did not write: Debian's
python3-dbus, speaking the library's bus protocol directly, honestly or as
an attacker would. It may own the name (and the router name) of an
application id, then calls Deliver (or Forward) on the participant of
another and prints how the call was answered (--no-reply: sends it without
waiting; --again-on-input: once more for every line read from stdin).
Attacks: --forge-owner sends NameOwnerChanged signals of its own straight
to the receiver first (--forge-count times), --extra-argument adds an
argument to Deliver, --flood sends many Deliver calls that each claim a new
id (or --flood-claim's). --churn-names owns and releases many names. --hold only keeps its names
for a while. Watching: --listen-broadcasts prints the first Broadcast signal it
receives; --count-lookups becomes a bus monitor and counts the driver
lookups (GetNameOwner, GetConnectionUnixUser) that a participant makes,
until someone asks GetNameOwner of the name of the id "lookup.count.end".

--routes asks the receiver for its route tables instead and prints them, one
line per message type and per receiver:
    type=TYPE
      applet=TARGETID|TARGETVERSION|TARGETINSTANCE|MAINTHREAD(0/1)
      app=APPID|APPVERSION
(with --repeat N it asks N times and ends each answer with a line "--").

Used by the messaging-library and host tests; exits 0 when the call was
acknowledged (--flood, --churn-names, --hold, --count-lookups: when done;
--listen-broadcasts: when one arrived; --routes: answered), 1 when it was refused or failed,
2 on bad arguments, 4 when python3-dbus is missing.
"""
import argparse
import os
import sys
import time

try:
    import dbus
    import dbus.lowlevel
    import dbus.mainloop.glib
    from gi.repository import GLib
except ImportError:
    print("python3-dbus is not installed")
    sys.exit(4)

PREFIX = "com.veltrix.Kestrel.App."
ROUTER_PREFIX = "com.veltrix.Kestrel.Router."
PATH = "/com/veltrix/Kestrel"
INTERFACE = "com.veltrix.Kestrel1"
DRIVER = "org.freedesktop.DBus"
END_OF_COUNT = "lookup.count.end"  # the id whose name ends --count-lookups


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


def routed(bus):
    """Returns once the bus has routed everything this client sent before:
    the driver answers a connection's calls in the order it sent them."""
    bus.call_blocking(DRIVER, "/org/freedesktop/DBus", DRIVER, "GetId", "", ())


def flood(bus, receiver, count, payload_size, claim):
    """Deliver calls that each claim a new id (or `claim`), sent without waiting."""
    payload = "x" * payload_size
    for index in range(count):
        call = dbus.lowlevel.MethodCallMessage(receiver, PATH, INTERFACE, "Deliver")
        claimed = claim if claim is not None else "vtsc.flood.%d" % index
        call.append("kestrel.SuiteMessage.flood", True, payload, claimed, "", False, signature="sbsssb")
        call.set_no_reply(True)
        bus.send_message(call)
    bus.flush()
    routed(bus)
    print("flooded", count, "from", bus.get_unique_name())


def listen_broadcasts(bus, seconds):
    """Prints the first Broadcast signal that reaches this connection."""
    loop = GLib.MainLoop()
    heard = []

    def on_broadcast(name, has_payload, payload, sender_app_id, version, skip):
        print('broadcast name="%s" payload="%s" from="%s"' % (name, payload if has_payload else "", sender_app_id))
        sys.stdout.flush()
        heard.append(name)
        loop.quit()

    bus.add_signal_receiver(on_broadcast, signal_name="Broadcast", dbus_interface=INTERFACE, path=PATH)
    print("listening")
    sys.stdout.flush()
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    loop.run()
    return 0 if heard else 1


def count_lookups(bus, watched_app):
    """As a bus monitor, counts the driver lookups the owner of `watched_app`'s
    name makes, until a GetNameOwner asks about the name of END_OF_COUNT."""
    end_name = bus_name(END_OF_COUNT)
    watched = bus.get_name_owner(bus_name(watched_app))
    rules = ["type='method_call',destination='%s',interface='%s',member='%s'" % (DRIVER, DRIVER, member)
             for member in ("GetNameOwner", "GetConnectionUnixUser")]
    loop = GLib.MainLoop()
    counted = [0]

    def on_message(connection, message):
        if message.get_type() != dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL:
            return
        args = message.get_args_list()
        if message.get_member() == "GetNameOwner" and args and str(args[0]) == end_name:
            loop.quit()
        elif message.get_sender() == watched:
            counted[0] += 1

    bus.add_message_filter(on_message)
    bus.call_blocking(DRIVER, "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                      "asu", (rules, 0))
    print("monitoring")
    sys.stdout.flush()
    loop.run()
    print("lookups", counted[0])
    sys.stdout.flush()
    return 0


def churn_names(bus, count):
    """Owns and releases `count` participants' names of its own, one after another."""
    stem = "%schurn_%d_" % (PREFIX, os.getpid())
    for index in range(count):
        name = stem + str(index)
        if bus.request_name(name, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
            print("could not own", name)
            return 1
        bus.release_name(name)
    print("churned", count)
    return 0


def wait_for(bus, name, seconds):
    deadline = time.monotonic() + seconds
    while not bus.name_has_owner(name):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def call_once(bus, owner, args):
    """One Deliver (or Forward) as the arguments say; prints its answer, 0 when acknowledged."""
    has_payload = args.payload is not None or args.payload_size_of_call is not None
    payload = args.payload if args.payload is not None else ""
    if args.payload_size_of_call is not None:
        payload = "y" * args.payload_size_of_call
    try:
        if args.no_reply:
            call = dbus.lowlevel.MethodCallMessage(owner, PATH, INTERFACE, "Deliver")
            call.append(args.name, has_payload, payload, args.claim, args.version, False, signature="sbsssb")
            call.set_no_reply(True)
            bus.send_message(call)
            bus.flush()
            routed(bus)
            print("sent")
            sys.stdout.flush()
            return 0
        target = bus.get_object(owner, PATH, introspect=False)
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
    parser.add_argument("--forge-count", type=int, default=1, help="send the forged signals this many times")
    parser.add_argument("--flood", type=int, help="send this many Deliver calls, each claiming a new id")
    parser.add_argument("--flood-claim", help="let every flood call claim this id instead")
    parser.add_argument("--payload-size", type=int, default=64, help="the payload of each flood call")
    parser.add_argument("--payload-size-of-call", type=int, help="a payload of this many characters")
    parser.add_argument("--no-reply", action="store_true", help="send the Deliver without waiting for its answer")
    parser.add_argument("--again-on-input", action="store_true", help="call once more for every line on stdin")
    parser.add_argument("--wait-for-receiver", type=float, default=0, metavar="SECONDS",
                        help="wait this long for the receiver to join")
    parser.add_argument("--hold", type=float, metavar="SECONDS", help="only keep the names owned this long")
    parser.add_argument("--listen-broadcasts", type=float, metavar="SECONDS",
                        help="print the first Broadcast that arrives within this time")
    parser.add_argument("--churn-names", type=int, metavar="N",
                        help="own and release N participants' names, one after another")
    parser.add_argument("--count-lookups", metavar="APPID",
                        help="count the driver lookups of APPID's participant, as a bus monitor")
    parser.add_argument("--routes", action="store_true", help="ask --to for its route tables and print them")
    parser.add_argument("--repeat", type=int, help="with --routes: ask this many times")
    args = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    if args.count_lookups is not None:
        return count_lookups(bus, args.count_lookups)
    if args.churn_names is not None:
        return churn_names(bus, args.churn_names)
    if args.own is not None and not own(bus, bus_name(args.own)):
        return 1
    if args.own_router is not None and not own(bus, ROUTER_PREFIX + escape_label(args.own_router)):
        return 1
    if args.hold is not None:
        print("holding")
        sys.stdout.flush()
        time.sleep(args.hold)
        return 0
    if args.listen_broadcasts is not None:
        return listen_broadcasts(bus, args.listen_broadcasts)
    if args.to is None:
        parser.error("--to is needed")
    if not wait_for(bus, bus_name(args.to), args.wait_for_receiver):
        print("no receiver")
        return 1
    try:
        owner = bus.get_name_owner(bus_name(args.to))
    except dbus.exceptions.DBusException:
        owner = bus_name(args.to)  # the bus may refuse to say; its name reaches it too
    try:
        for claim in args.forge_owner:
            for _ in range(args.forge_count):
                forge_owner(bus, owner, claim)
        if args.flood is not None:
            flood(bus, owner, args.flood, args.payload_size, args.flood_claim)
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
    except dbus.exceptions.DBusException as error:
        print("refused:", error.get_dbus_name(), error.get_dbus_message())
        return 1
    if args.claim is None or args.name is None:
        parser.error("--claim and --name are needed")
    status = call_once(bus, owner, args)
    if args.again_on_input:
        for _ in sys.stdin:
            status = call_once(bus, owner, args)
    return status


if __name__ == "__main__":
    sys.exit(main())
