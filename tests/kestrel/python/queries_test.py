"""The application queries of kestrel.Application: running and pid from the
bus, installed, path and launch from a desktop entry in the test's own data
folder (through libKestrelWrapper.so, kestrel.library), and launch with
focus asking a running instance to come forward."""

import os
import stat
import unittest

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

import kestrel  # noqa: E402
from python_bus_fixture import SERVICE, BusTestCase, eventually  # noqa: E402

LAUNCHED = "vtsc.test.launched"


class QueriesTest(BusTestCase):
    def setUp(self):
        super().setUp()
        # The messaging library reads the desktop entries of this process's environment.
        self.saved = {key: os.environ.get(key) for key in ("XDG_DATA_HOME", "XDG_DATA_DIRS")}
        os.environ["XDG_DATA_HOME"] = os.path.join(self.scratch, "data")
        os.environ["XDG_DATA_DIRS"] = os.path.join(self.scratch, "none")
        applications = os.path.join(self.scratch, "data", "applications")
        os.makedirs(applications)
        self.program = os.path.join(self.scratch, "launched.sh")
        self.arguments = os.path.join(self.scratch, "arguments")
        with open(self.program, "w") as script:
            script.write('#!/bin/sh\nprintf "%%s\\n" "$@" > "%s.part" && mv "%s.part" "%s"\n'
                         % (self.arguments, self.arguments, self.arguments))
        os.chmod(self.program, stat.S_IRWXU)
        with open(os.path.join(applications, "launched.desktop"), "w") as entry:
            entry.write("[Desktop Entry]\nType=Application\nName=Launched\nExec=%s --from-entry %%U\n"
                        "X-Kestrel-AppID=%s\n" % (self.program, LAUNCHED))
        self.app = self.joined(kestrel.Application("vtsc.test.launcher", address=self.bus.address))

    def tearDown(self):
        for key, value in self.saved.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value
        super().tearDown()

    def test_running_and_pid_come_from_the_bus(self):
        host = self.start_service()
        self.assertTrue(self.app.running(SERVICE).result(10))
        self.assertEqual(self.app.pid(SERVICE).result(10), host.pid)
        self.assertEqual(self.app.pid("vtsc.test.launcher").result(10), os.getpid())
        for absent in ("vtsc.test.absent", "a" * 300):
            with self.subTest(absent):
                self.assertFalse(self.app.running(absent).result(10))
                self.assertEqual(self.app.pid(absent).result(10), 0)
        host.stop()
        self.assertTrue(eventually(lambda: not self.app.running(SERVICE).result(10)))

    @unittest.skipIf(os.environ.get("TRELLIS_SANITIZED"),
                     "an instrumented libKestrelWrapper.so cannot be loaded into python3")
    def test_installed_path_and_launch_follow_the_desktop_entry(self):
        self.assertTrue(self.app.installed(LAUNCHED).result(10))
        self.assertEqual(self.app.path(LAUNCHED).result(10), self.program)
        self.assertTrue(self.app.launch(LAUNCHED, "--page 2 'two words'").result(10))
        self.assertTrue(eventually(lambda: os.path.exists(self.arguments)))
        with open(self.arguments) as arguments:
            self.assertEqual(arguments.read().splitlines(), ["--from-entry", "--page", "2", "two words"])
        for absent in ("vtsc.test.absent", "vtsc.\0bad"):
            with self.subTest(absent):
                self.assertFalse(self.app.installed(absent).result(10))
                self.assertEqual(self.app.path(absent).result(10), "")
                self.assertFalse(self.app.launch(absent).result(10))

    def test_launch_with_focus_asks_the_running_instance_to_come_forward(self):
        running = self.joined(kestrel.Application(LAUNCHED, address=self.bus.address))
        self.assertTrue(self.app.launch(LAUNCHED, "--page 3", focus=True).result(10))
        self.assertEqual(running.receive(10), kestrel.Message("kestrel.Activate", "--page 3", "vtsc.test.launcher",
                                                              "", "Activate", True))
        self.assertFalse(os.path.exists(self.arguments))  # not started a second time

        # Any process of this user may ask, naming no requester; one that
        # names a requester must own its name.
        asker = Gio.DBusConnection.new_for_address_sync(
            self.bus.address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        try:
            def activate(requester):
                return asker.call_sync(kestrel.bus_name(LAUNCHED), "/com/veltrix/Kestrel", "com.veltrix.Kestrel1",
                                       "Activate", GLib.Variant("(ss)", (requester, "page 4")), None,
                                       Gio.DBusCallFlags.NONE, 10000, None)

            activate("")
            self.assertEqual(running.receive(10), kestrel.Message("kestrel.Activate", "page 4", "", "", "Activate",
                                                                  True))
            with self.assertRaisesRegex(GLib.Error, "Kestrel1.Refused"):
                activate("vtsc.test.launcher")
        finally:
            asker.close_sync(None)
        self.assertIsNone(running.receive(0.3))

if __name__ == "__main__":
    unittest.main()
