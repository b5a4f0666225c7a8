#!/usr/bin/env python3
"""A complete external application that receives, on python3-dbus alone.

It joins the session bus under its application id, serves Deliver and
Activate on /com/veltrix/Kestrel, listens to Broadcast, and asks the Trellis
service to route message types to it. Every message it receives is checked
the way libKestrelWrapper.so checks them (the calling connection must own the
bus name of the id it claims) and printed as one line. When the service's
bus name comes back (the service's host restarted), it registers again.
SIGINT or SIGTERM unregister and end it.

    python3 minimal_app.py --app-id vtsc.example.pyapp --register vtsc.example.Ping

Needs python3-dbus and python3-gi (the GLib main loop).
"""

import argparse
import json
import os
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME_PREFIX = "com.veltrix.Kestrel.App."
PATH = "/com/veltrix/Kestrel"
INTERFACE = "com.veltrix.Kestrel1"
SUITE_PREFIX = "kestrel.SuiteMessage."
REFUSED = "com.veltrix.Kestrel1.Refused"


def bus_name(app_id):
    """The well-known name of an application id: letters and digits stay,
    every other byte (and a leading digit) becomes _ and two hex digits."""
    label = ""
    for index, byte in enumerate(app_id.encode("utf-8")):
        char = chr(byte)
        if char.isascii() and char.isalnum() and not (index == 0 and char.isdigit()):
            label += char
        else:
            label += "_%02x" % byte
    return NAME_PREFIX + (label or "_")


def say(*words):
    print("minimal_app:", *words, flush=True)


def text(value):
    return json.dumps(str(value), ensure_ascii=False)


class Refused(dbus.DBusException):
    _dbus_error_name = REFUSED


class Application(dbus.service.Object):
    def __init__(self, bus, app_id, version, service_id, types):
        super().__init__(bus, PATH)
        self.bus = bus
        self.app_id = app_id
        self.version = version
        self.service_id = service_id
        self.types = types

    # --- receiving -------------------------------------------------------

    def sender_owns(self, claimed_app_id, sender):
        """Whether the connection `sender` owns the name of `claimed_app_id`."""
        try:
            return self.bus.get_name_owner(bus_name(claimed_app_id)) == sender
        except dbus.DBusException:
            return False

    @dbus.service.method(INTERFACE, in_signature="sbsssb", out_signature="", sender_keyword="sender")
    def Deliver(self, name, has_payload, payload, sender_app_id, sender_version, skip_service_forward,
                sender=None):
        if not self.sender_owns(sender_app_id, sender):
            say("refused Deliver from", sender, "claiming", text(sender_app_id))
            raise Refused("the sender does not own the id it claims")
        self.show("Deliver", name, has_payload, payload, sender_app_id, sender_version)

    @dbus.service.method(INTERFACE, in_signature="ss", out_signature="", sender_keyword="sender")
    def Activate(self, requester_app_id, command_line, sender=None):
        if requester_app_id and not self.sender_owns(requester_app_id, sender):
            say("refused Activate from", sender, "claiming", text(requester_app_id))
            raise Refused("the sender does not own the id it claims")
        say("Activate from=" + text(requester_app_id), "commandLine=" + text(command_line))

    def on_broadcast(self, name, has_payload, payload, sender_app_id, sender_version, skip_service_forward,
                     sender=None):
        if sender_app_id == self.app_id:
            return  # our own broadcast
        if not self.sender_owns(sender_app_id, sender):
            say("ignored Broadcast from", sender, "claiming", text(sender_app_id))
            return
        self.show("Broadcast", name, has_payload, payload, sender_app_id, sender_version)

    def show(self, member, name, has_payload, payload, sender_app_id, sender_version):
        shown = text(payload) if has_payload else "(null)"
        say(member, "name=" + text(name), "from=" + text(sender_app_id), "version=" + text(sender_version),
            "payload=" + shown)

    # --- sending ---------------------------------------------------------

    def send(self, app_id, message_type, payload):
        """A Deliver to `app_id`, sent by this application; True when it arrived."""
        try:
            target = self.bus.get_object(bus_name(app_id), PATH, introspect=False)
            target.Deliver(SUITE_PREFIX + message_type, True, payload, self.app_id, self.version, False,
                           dbus_interface=INTERFACE, signature="sbsssb")
            return True
        except dbus.DBusException as error:
            say("could not send", message_type, "to", app_id + ":", error.get_dbus_name())
            return False

    def registration(self, message_type):
        types = "".join("<msgType>%s</msgType>" % t for t in self.types)
        if self.send(self.service_id, message_type, "<msgTypes>%s</msgTypes>" % types):
            say("registered" if message_type.endswith(".RegisterMsg") else "unregistered", " ".join(self.types),
                "with", self.service_id)

    def service_owner_changed(self, owner):
        # Called at once with the current owner, then on every change: a new
        # owner is a service that knows nothing of us yet.
        if owner:
            self.registration("VTSC.Pergola.RegisterMsg")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app-id", default="vtsc.example.pyapp")
    parser.add_argument("--app-version", default="1.0")
    parser.add_argument("--register", action="append", default=[], metavar="TYPE",
                        help="message type to ask the service for (repeatable)")
    parser.add_argument("--service", default=os.environ.get("KESTREL_SERVICE_APP_ID") or "vtsc.trellis.service",
                        help="the service's application id (default: $KESTREL_SERVICE_APP_ID or "
                             "vtsc.trellis.service)")
    args = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    own_name = bus_name(args.app_id)
    # Without queueing: if another connection owns the name, the id is taken.
    reply = bus.request_name(own_name, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    if reply != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        say("the id", args.app_id, "is taken (request_name answered %d)" % reply)
        return 1
    say("joined as", args.app_id, "(" + own_name + ")")

    app = Application(bus, args.app_id, args.app_version, args.service, args.register or ["vtsc.example.Ping"])
    bus.add_signal_receiver(app.on_broadcast, signal_name="Broadcast", dbus_interface=INTERFACE, path=PATH,
                            sender_keyword="sender")
    bus.watch_name_owner(bus_name(args.service), app.service_owner_changed)

    loop = GLib.MainLoop()

    def stop():
        app.registration("VTSC.Pergola.UnRegisterMsg")
        loop.quit()
        return GLib.SOURCE_REMOVE

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, stop)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, stop)
    loop.run()
    say("stopped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
