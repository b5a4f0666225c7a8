"""Where kestrel.Application runs: on the GLib main loop of its caller, on
its own thread (a callback that waits for a result there iterates the loop
instead of blocking it), and under asyncio through its futures; and what
it serves on the bus, introspected as the installed interface file
describes every participant."""

import asyncio
import os
import subprocess
import unittest
import xml.etree.ElementTree as ElementTree

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

import kestrel  # noqa: E402
from python_bus_fixture import KESTREL_TOOL, BusTestCase, eventually  # noqa: E402

APP = "vtsc.test.viewer"
INTERFACE_FILE = os.environ.get("KESTREL_INTERFACE_FILE", "")


class MainLoopsTest(BusTestCase):
    def send_to_app(self, message_type):
        status, output = self.kestrel("--app-id", "vtsc.test.pen", "send", "--to", APP, message_type)
        self.assertEqual(status, 0, output)

    def test_runs_on_the_callers_glib_main_loop(self):
        context = GLib.MainContext.default()
        loop = GLib.MainLoop.new(context, False)
        seen = []

        def on_message(message):
            # On the loop's own thread; waiting for a result iterates it.
            seen.append((message.type, app.running(APP).result(10), context.is_owner()))
            loop.quit()

        app = kestrel.Application(APP, address=self.bus.address, main_context=context, on_message=on_message)
        self.assertTrue(app.join())  # the loop does not run yet: join iterates it
        self.applications.append(app)
        sender = subprocess.Popen([KESTREL_TOOL, "--app-id", "vtsc.test.pen", "send", "--to", APP, "vtsc.test.Ping"],
                                  env=self.environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        failsafe = GLib.timeout_add_seconds(20, loop.quit)
        loop.run()
        GLib.source_remove(failsafe)
        self.assertEqual(sender.wait(20), 0)
        self.assertEqual(seen, [("vtsc.test.Ping", True, True)])
        left = app.leave()
        left.result(10)  # from the thread of a loop that is not running: iterates it
        self.assertTrue(left.done())

    def test_a_callback_on_its_own_thread_may_wait_for_a_result(self):
        answers = []

        def on_message(message):
            answers.append(app.pid(APP).result(10))

        app = self.joined(kestrel.Application(APP, address=self.bus.address, on_message=on_message))
        self.send_to_app("vtsc.test.Ping")
        self.send_to_app("vtsc.test.Ping")
        self.assertTrue(eventually(lambda: len(answers) == 2), answers)
        self.assertEqual(answers, [os.getpid(), os.getpid()])

    def test_its_futures_serve_asyncio(self):
        app = self.joined(kestrel.Application(APP, address=self.bus.address))

        async def ask():
            return await asyncio.wrap_future(app.running(APP)), await asyncio.wrap_future(app.pid("vtsc.absent"))

        self.assertEqual(asyncio.run(ask()), (True, 0))


class IntrospectionTest(BusTestCase):
    @staticmethod
    def members(node_xml):
        """Every method, signal and property of com.veltrix.Kestrel1 with
        its arguments' types, names and directions."""
        interface = next(i for i in ElementTree.fromstring(node_xml).iter("interface")
                         if i.get("name") == "com.veltrix.Kestrel1")
        found = set()
        for member in interface:
            if member.tag == "annotation":
                continue
            arguments = tuple((a.get("type"), a.get("name"), a.get("direction", "in" if member.tag == "method"
                                                                    else "out")) for a in member.iter("arg"))
            found.add((member.tag, member.get("name"), member.get("type"), member.get("access"), arguments))
        return found

    def test_serves_the_interface_every_participant_serves(self):
        self.joined(kestrel.Application(APP, "2.0", address=self.bus.address))
        peer = Gio.DBusConnection.new_for_address_sync(
            self.bus.address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        try:
            def call(path, interface, member, arguments=None):
                return peer.call_sync(kestrel.bus_name(APP), path, interface, member, arguments, None,
                                      Gio.DBusCallFlags.NONE, 10000, None).unpack()

            (served,) = call("/com/veltrix/Kestrel", "org.freedesktop.DBus.Introspectable", "Introspect")
            with open(INTERFACE_FILE, encoding="utf-8") as described:
                self.assertEqual(self.members(served), self.members(described.read()))
            (properties,) = call("/com/veltrix/Kestrel", "org.freedesktop.DBus.Properties", "GetAll",
                                 GLib.Variant("(s)", ("com.veltrix.Kestrel1",)))
            self.assertEqual(properties, {"ApplicationID": APP, "ApplicationVersion": "2.0", "IsService": False,
                                          "IsRouter": False})
            self.assertEqual(call("/com/veltrix/Kestrel", "org.freedesktop.DBus.Properties", "Get",
                                  GLib.Variant("(ss)", ("com.veltrix.Kestrel1", "ApplicationID"))), (APP,))
            self.assertEqual(call("/", "org.freedesktop.DBus.Peer", "Ping"), ())
            if any(os.path.exists(p) for p in ("/etc/machine-id", "/var/lib/dbus/machine-id")):
                (machine,) = call("/", "org.freedesktop.DBus.Peer", "GetMachineId")
                self.assertEqual(len(machine), 32)
            with self.assertRaisesRegex(GLib.Error, "UnknownMethod"):
                call("/com/veltrix/Kestrel", "com.veltrix.Kestrel1", "Shout")
            with self.assertRaisesRegex(GLib.Error, "NotSupported"):
                call("/com/veltrix/Kestrel", "com.veltrix.Kestrel1", "Routes")
        finally:
            peer.close_sync(None)


if __name__ == "__main__":
    unittest.main()
