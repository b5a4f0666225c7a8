"""kestrel.names: the bus-name escape of libKestrelWrapper.so, spelled as
tests/kestrel/bus_names_test.cpp expects it, and the ids that cannot be
bus names. No bus."""

import unittest

from kestrel import names


class BusNamesTest(unittest.TestCase):
    def test_escapes_every_byte_but_ascii_letters_and_digits(self):
        for app_id, label in [
            ("vtsc.demo.viewer", "vtsc_2edemo_2eviewer"),
            ("", "_"),
            ("1abc", "_31abc"),  # a leading digit
            ("a1", "a1"),
            ("a_b", "a_5fb"),  # the escape character itself
            ("A-Z", "A_2dZ"),
            ("é", "_c3_a9"),  # each byte of the UTF-8 form
        ]:
            with self.subTest(app_id=app_id):
                self.assertEqual(names.escape_label(app_id), label)
                self.assertEqual(names.bus_name(app_id), "com.veltrix.Kestrel.App." + label)

    def test_an_id_that_cannot_be_a_bus_name_has_none(self):
        longest = "a" * (255 - len("com.veltrix.Kestrel.App."))
        self.assertIsNotNone(names.bus_name(longest))
        for app_id in [longest + "a", "vtsc\0demo", "vtsc.\udc80"]:
            with self.subTest(app_id=app_id):
                self.assertIsNone(names.bus_name(app_id))

    def test_the_message_type_is_the_name_without_the_suite_prefix(self):
        self.assertEqual(names.message_type("kestrel.SuiteMessage.vtsc.demo.Ping"), "vtsc.demo.Ping")
        self.assertEqual(names.message_type("vtsc.demo.Ping"), "vtsc.demo.Ping")
        self.assertEqual(names.message_type("kestrel.Activate"), "kestrel.Activate")


if __name__ == "__main__":
    unittest.main()
