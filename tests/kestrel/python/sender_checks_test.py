"""kestrel.checks through kestrel.Application: every message is checked
before the application sees it. A second connection that claims an id it
does not own (the python3-dbus peer, honest or as an attacker; a raw Gio
connection for broadcasts; a peer of another user) is refused and its
message dropped, while the honest ones arrive."""

import os
import shutil
import subprocess
import unittest

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

import kestrel  # noqa: E402
from python_bus_fixture import PYTHON_BUS_CLIENT, SERVICE, BusTestCase  # noqa: E402

APP = "vtsc.test.viewer"
NAME = "kestrel.SuiteMessage.vtsc.test.Ping"


class SenderChecksTest(BusTestCase):
    def setUp(self):
        super().setUp()
        self.app = self.joined(kestrel.Application(APP, "2.0", address=self.bus.address))

    def assert_nothing_but_the_marker_arrives(self):
        """What arrived before a message the test sends itself: nothing."""
        status, output = self.kestrel("--app-id", "vtsc.test.marker", "send", "--to", APP, "vtsc.test.Marker")
        self.assertEqual(status, 0, output)
        # Behind a flood's sender checks on a busy machine the marker may take a while.
        message = self.app.receive(60)
        self.assertIsNotNone(message)
        self.assertEqual((message.sender, message.type), ("vtsc.test.marker", "vtsc.test.Marker"))

    def test_a_peer_that_claims_an_id_it_does_not_own_is_refused(self):
        self.start_service()
        for attack, arguments, error in [
            ("owns another id", ["--own", "vtsc.test.mallory", "--claim", SERVICE],
             "com.veltrix.Kestrel1.Refused Refused: it does not own the application id it claims"),
            ("owns no id", ["--claim", "vtsc.test.nobody"], "com.veltrix.Kestrel1.Refused"),
            ("tells the receiver itself that it owns the id",
             ["--own", "vtsc.test.mallory", "--forge-owner", SERVICE + "=self", "--claim", SERVICE],
             "com.veltrix.Kestrel1.Refused"),
            ("forwards as if it were a Trellis instance",
             ["--own", "vtsc.test.mallory", "--own-router", "vtsc.test.mallory", "--claim", "vtsc.test.mallory",
              "--forward-origin", SERVICE], "Refused: this participant is not the service"),
            ("adds an argument", ["--own", "vtsc.test.mallory", "--claim", "vtsc.test.mallory",
                                  "--extra-argument", "x"], "org.freedesktop.DBus.Error.InvalidArgs"),
        ]:
            with self.subTest(attack):
                status, output = self.python_client(*arguments, "--to", APP, "--name", NAME,
                                                    "--payload", "<forged/>")
                self.assertEqual(status, 1, output)
                self.assertIn(error, output)
                self.assert_nothing_but_the_marker_arrives()
        self.assertIn("claims application id vtsc.trellis.service, which it does not own", self.log.text())

        # The same peer, honest, is let through.
        status, output = self.python_client("--own", "vtsc.test.honest", "--claim", "vtsc.test.honest", "--to", APP,
                                            "--name", NAME, "--payload", "<honest/>")
        self.assertEqual(status, 0, output)
        message = self.app.receive(10)
        self.assertEqual((message.sender, message.payload), ("vtsc.test.honest", "<honest/>"))

    def test_a_flood_of_unchecked_senders_is_bounded_and_the_next_sender_passes(self):
        status, output = self.python_client("--flood", "3000", "--to", APP)
        self.assertEqual(status, 0, output)
        self.assert_nothing_but_the_marker_arrives()
        # One record a burst, not one a refusal.
        bursts = self.log.count("messages wait for their sender checks; further messages are refused")
        self.assertTrue(1 <= bursts <= 10, self.log.text()[-2000:])

    def test_a_forged_broadcast_is_dropped(self):
        forger = Gio.DBusConnection.new_for_address_sync(
            self.bus.address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        try:
            for claimed in (SERVICE, ""):
                forger.emit_signal(None, "/com/veltrix/Kestrel", "com.veltrix.Kestrel1", "Broadcast",
                                   GLib.Variant("(sbsssb)", (NAME, True, "<forged/>", claimed, "", False)))
            # Wrong arguments: dropped as malformed.
            forger.emit_signal(None, "/com/veltrix/Kestrel", "com.veltrix.Kestrel1", "Broadcast",
                               GLib.Variant("(s)", (NAME,)))
            forger.flush_sync(None)
        finally:
            forger.close_sync(None)
        self.assert_nothing_but_the_marker_arrives()
        self.assertIn("Refused Broadcast from", self.log.text())
        self.assertIn("malformed message", self.log.text())

        status, output = self.kestrel("--app-id", "vtsc.test.caster", "send", "--broadcast", "vtsc.test.All")
        self.assertEqual(status, 0, output)
        message = self.app.receive(10)
        self.assertEqual((message.member, message.sender, message.type), ("Broadcast", "vtsc.test.caster",
                                                                          "vtsc.test.All"))


@unittest.skipUnless(os.geteuid() == 0, "a peer of another user needs root to start")
class AnotherUserTest(BusTestCase):
    """A peer of user nobody that owns the id it claims, on a bus that lets
    other users in."""

    allow_other_users = True

    def test_is_refused_for_its_user(self):
        app = self.joined(kestrel.Application(APP, address=self.bus.address))
        client = os.path.join(self.bus.folder, "python_bus_client.py")
        shutil.copy(PYTHON_BUS_CLIENT, client)
        os.chmod(client, 0o644)
        done = subprocess.run(["/usr/bin/python3", client, "--own", "vtsc.test.foreign", "--claim",
                               "vtsc.test.foreign", "--to", APP, "--name", NAME, "--payload", "<foreign/>"],
                              env=self.environment, capture_output=True, text=True, timeout=30, user=65534,
                              group=65534, extra_groups=[], cwd="/")
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("Refused: it runs as another user", done.stdout)
        self.assertIn("runs as user 65534, not as this user", self.log.text())
        self.assertIsNone(app.receive(0.5))


if __name__ == "__main__":
    unittest.main()
