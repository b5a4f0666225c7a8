#!/usr/bin/env python3
"""A stand-in participant on python3-dbus for the tests of the kestrel tool's
`who`, `routes` and `explain`: it owns an application id's names (or any
bus names given raw, hostile ones included) and serves, on the object
/com/veltrix/Kestrel, interface com.veltrix.Kestrel1, the read-only
properties ApplicationID, ApplicationVersion, IsService and IsRouter and
the method Routes (no arguments, one out-argument a(sa(sssb)a(ss))), which
answers the table given as JSON or the D-Bus error given. With --silent it
only holds its names and never answers anything.

Prints "ready" once it serves (or holds); runs until it is stopped.
Exit status 1 when a name cannot be owned, 4 when python3-dbus or
python3-gi is missing.
"""
import argparse
import json
import sys
import time

try:
    import dbus
    import dbus.service
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib
except ImportError:
    print("python3-dbus or python3-gi is not installed")
    sys.exit(4)

# The bus names and the escape of the python3-dbus client beside this file.
from python_bus_client import INTERFACE, PATH, PREFIX, ROUTER_PREFIX, escape_label, own  # noqa: E402

ROUTES_SIGNATURE = "a(sa(sssb)a(ss))"


def routes_value(table):
    """[[type, [[id, version, instance, mainThread]...], [[appID, appVersion]...]]...]"""
    return dbus.Array(
        [dbus.Struct((entry[0],
                      dbus.Array([dbus.Struct((a[0], a[1], a[2], dbus.Boolean(a[3])), signature="sssb")
                                  for a in entry[1]], signature="(sssb)"),
                      dbus.Array([dbus.Struct((e[0], e[1]), signature="ss") for e in entry[2]],
                                 signature="(ss)")),
                     signature="sa(sssb)a(ss)")
         for entry in table],
        signature="(sa(sssb)a(ss))")


class Refusal(dbus.exceptions.DBusException):
    def __init__(self, name):
        super().__init__("refused by the stand-in", name=name)


class Participant(dbus.service.Object):
    def __init__(self, bus, args):
        super().__init__(bus, PATH)
        self.args = args
        self.table = json.loads(args.routes)

    def properties(self):
        return {
            "ApplicationID": dbus.String(self.args.app_id or ""),
            "ApplicationVersion": dbus.String(""),
            "IsService": dbus.Boolean(self.args.service),
            "IsRouter": dbus.Boolean(self.args.router),
        }

    @dbus.service.method(INTERFACE, in_signature="", out_signature=ROUTES_SIGNATURE)
    def Routes(self):
        if self.args.error:
            raise Refusal(self.args.error)
        return routes_value(self.table)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties()[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties() if interface == INTERFACE else {}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app-id", help="application id whose name to own")
    parser.add_argument("--own-name", action="append", default=[], help="a bus name to own as given")
    parser.add_argument("--service", action="store_true", help="IsService is true")
    parser.add_argument("--router", action="store_true", help="IsRouter is true; owns the router name too")
    parser.add_argument("--routes", default="[]", help="the route table as JSON")
    parser.add_argument("--error", help="answer Routes with this D-Bus error name")
    parser.add_argument("--silent", action="store_true", help="hold the names, answer nothing")
    args = parser.parse_args()

    if not args.silent:
        DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    names = list(args.own_name)
    if args.app_id is not None:
        names.append(PREFIX + escape_label(args.app_id))
        if args.router:
            names.append(ROUTER_PREFIX + escape_label(args.app_id))
    for name in names:
        if not own(bus, name):
            return 1
    if args.silent:
        print("ready")
        sys.stdout.flush()
        while True:
            time.sleep(60)
    participant = Participant(bus, args)
    print("ready")
    sys.stdout.flush()
    GLib.MainLoop().run()
    del participant
    return 0


if __name__ == "__main__":
    sys.exit(main())
