"""kestrel.Application against trellis-host in the service role on a private
bus, with the kestrel tool as the other application: joining, sending,
registering, receiving by Deliver and Broadcast, unregistering, registering
again when the service is killed and started again, and leaving."""

import signal
import unittest

import kestrel
from python_bus_fixture import KESTREL_TOOL, SERVICE, BusTestCase, eventually

TYPE = "vtsc.test.PageTurned"


class ApplicationTest(BusTestCase):
    def viewer(self, **options):
        return self.joined(kestrel.Application("vtsc.test.viewer", "2.0", address=self.bus.address, **options))

    def kestrel_send(self, to, message_type, *payload, app_id="vtsc.test.pen"):
        status, output = self.kestrel("--app-id", app_id, "--app-version", "1.5", "send", "--to", to,
                                      message_type, *payload)
        self.assertEqual(status, 0, output)

    def route_until_received(self, host, app, line):
        """Writes the host command ``line`` until ``app`` receives it (a
        registration travels on the service's own thread); the message."""
        got = []

        def attempt():
            host.write(line)
            message = app.receive(0.3)
            if message is not None:
                got.append(message)
            return bool(got)

        self.assertTrue(eventually(attempt), host.everything())
        while app.receive(0.3) is not None:  # later tries that arrived too
            pass
        return got[0]

    def test_receives_what_is_sent_to_it_and_what_the_service_routes(self):
        host = self.start_service()
        app = self.viewer()
        self.assertTrue(app.register(TYPE).result(10))

        self.kestrel_send("vtsc.test.viewer", "vtsc.test.Annotate", "<note/>")
        self.assertEqual(app.receive(10), kestrel.Message("kestrel.SuiteMessage.vtsc.test.Annotate", "<note/>",
                                                          "vtsc.test.pen", "1.5", "Deliver", False))
        self.kestrel_send("vtsc.test.viewer", "vtsc.test.Bare")
        self.assertIsNone(app.receive(10).payload)

        # A host applet's command of the registered type for another target
        # comes by the registration alone.
        routed = self.route_until_received(
            host, app, TYPE + " to=Applet:vtsc.test.elsewhere from=vtsc.test.reader:1.0:1 data='<page n=\"3\"/>'")
        self.assertEqual((routed.type, routed.payload, routed.sender, routed.member),
                         (TYPE, '<page n="3"/>', SERVICE, "Deliver"))

        # Without a target it comes by the registration, then as the broadcast.
        host.write(TYPE + " from=vtsc.test.reader:1.0:1 data='<all/>'")
        first, second = app.receive(10), app.receive(10)
        self.assertEqual([(m.member, m.payload, m.sender) for m in (first, second)],
                         [("Deliver", "<all/>", SERVICE), ("Broadcast", "<all/>", SERVICE)])

        # Unregistered, only a message sent to it straight arrives.
        self.assertTrue(app.unregister(TYPE).result(10))

        def only_the_marker_arrives():
            host.write(TYPE + " to=Applet:vtsc.test.elsewhere from=vtsc.test.reader:1.0:1 data='<late/>'")
            self.kestrel_send("vtsc.test.viewer", "vtsc.test.Marker")
            message = app.receive(10)
            while message is not None and message.type != "vtsc.test.Marker":
                message = app.receive(10)  # the unregistration had not taken yet
            return message is not None and app.receive(0.5) is None

        self.assertTrue(eventually(only_the_marker_arrives))

    def test_sends_to_the_service_and_to_an_application_and_broadcasts(self):
        host = self.start_service()
        host.write("VTSC.Trellis.registerMsg from=vtsc.test.reader:1.0:1 "
                   "data='<msgTypes><msgType>vtsc.test.Annotate</msgType></msgTypes>'")
        app = self.viewer()
        self.assertTrue(app.send(SERVICE, "vtsc.test.Annotate", "<note n=\"1\"/>").result(10))
        self.assertTrue(host.wait_for_output('message="vtsc.test.Annotate"'), host.everything())
        self.assertTrue(host.wait_for_output('sourceID="vtsc.test.viewer" sourceVersion="2.0"'), host.everything())

        listener = self.run_program([KESTREL_TOOL, "--app-id", "vtsc.test.ear", "listen", "--count", "2"])
        self.assertTrue(listener.wait_for_output("listening as vtsc.test.ear"), listener.everything())
        self.assertTrue(app.send("vtsc.test.ear", "vtsc.test.Hello", "<hi/>").result(10))
        self.assertTrue(app.broadcast("vtsc.test.Everyone", "<all/>").result(10))
        self.assertEqual(listener.wait(20), 0, listener.everything())
        for name in ("kestrel.SuiteMessage.vtsc.test.Hello", "kestrel.SuiteMessage.vtsc.test.Everyone"):
            self.assertIn('received name="%s" from="vtsc.test.viewer" version="2.0"' % name, listener.output())

        # Nobody has the id: not sent.
        self.assertFalse(app.send("vtsc.test.absent", "vtsc.test.Hello").result(10))
        self.assertFalse(app.send("vtsc.\0bad", "vtsc.test.Hello").result(10))

    def test_registers_again_when_the_service_is_killed_and_started_again(self):
        first = self.start_service()
        app = self.viewer()
        self.assertTrue(app.register(TYPE).result(10))
        line = TYPE + " to=Applet:vtsc.test.elsewhere from=vtsc.test.reader:1.0:1 data='<page/>'"
        self.assertEqual(self.route_until_received(first, app, line).payload, "<page/>")

        first.stop(signal.SIGKILL)
        self.assertFalse(app.send(SERVICE, TYPE).result(10))
        second = self.start_service()
        self.assertTrue(eventually(lambda: self.log.count("registering again") == 1), self.log.text())
        self.assertEqual(self.route_until_received(second, app, line).payload, "<page/>")

    def test_leaving_unregisters_lets_the_last_messages_arrive_and_frees_the_id(self):
        host = self.start_service()
        app = kestrel.Application("vtsc.test.viewer", "2.0", address=self.bus.address)
        self.assertTrue(app.join())
        self.assertTrue(app.register(TYPE).result(10))
        listener = self.run_program([KESTREL_TOOL, "--app-id", "vtsc.test.ear", "listen", "--count", "1"])
        self.assertTrue(listener.wait_for_output("listening as vtsc.test.ear"), listener.everything())

        # Sent and left at once: the listener still finds the sender's name.
        last = app.send("vtsc.test.ear", "vtsc.test.Last", "<bye/>")
        app.leave().result(10)
        self.assertTrue(last.done())
        self.assertEqual(listener.wait(20), 0, listener.everything())
        self.assertIn('received name="kestrel.SuiteMessage.vtsc.test.Last" from="vtsc.test.viewer"',
                      listener.output())
        self.assertIn("Unregistered %s with %s" % (TYPE, SERVICE), self.log.text())
        self.assertEqual(self.kestrel("running", "vtsc.test.viewer")[0], 1)
        self.assertEqual(list(app.messages()), [])
        self.assertFalse(app.send(SERVICE, TYPE).result(10))
        self.assertIsNone(app.leave().result(10))
        self.assertTrue(host.process.poll() is None)

    def test_join_says_why_it_could_not(self):
        self.start_service()
        for app_id, address, result in [
            (SERVICE, self.bus.address, kestrel.JoinResult.ID_TAKEN),
            ("a" * 300, self.bus.address, kestrel.JoinResult.INVALID_ID),
            ("vtsc.\0bad", self.bus.address, kestrel.JoinResult.INVALID_ID),
            ("vtsc.test.nobus", "unix:path=%s/absent" % self.scratch, kestrel.JoinResult.NO_BUS),
        ]:
            with self.subTest(app_id=app_id, address=address):
                self.assertIs(kestrel.Application(app_id, address=address).join(), result)


if __name__ == "__main__":
    unittest.main()
