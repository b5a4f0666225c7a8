"""Feature-capability questions to a kestrel.Application: answered to the
asker under the response name, as `kestrel feature --to` waits for it, with
the very document Trellis answers the same request with; never handed to
the application itself."""

import unittest

import kestrel
from python_bus_fixture import SERVICE, BusTestCase

APP = "vtsc.test.viewer"
REQUEST = kestrel.names.FEATURE_REQUEST_TYPE
RESPONSE_NAME = "kestrel.SuiteMessage." + kestrel.names.FEATURE_RESPONSE_TYPE


class FeatureAnswersTest(BusTestCase):
    def test_kestrel_feature_to_the_application_gets_its_answer(self):
        app = self.joined(kestrel.Application(APP, "2.0", address=self.bus.address, features=["PageCount"]))
        for feature, status, answer in [
            ("pagecount", 0, "<status>success</status>"),  # compared after lowering A to Z
            ("missingfontwf", 1, '<status>failure</status><error id=\\"Feature not implemented\\"/>'),  # quoted
        ]:
            with self.subTest(feature):
                code, output = self.kestrel("--app-id", "vtsc.test.probe", "feature", "--to", APP,
                                            "--request-id", "42", feature)
                self.assertEqual(code, status, output)
                self.assertIn('received name="%s" from="%s" version="2.0"' % (RESPONSE_NAME, APP), output)
                self.assertIn("<feature>%s</feature>%s<request-id>42</request-id>" % (feature, answer), output)
        self.assertIsNone(app.receive(0.3))  # the questions never reach the application

    def test_answers_with_the_document_trellis_answers(self):
        self.start_service()
        self.joined(kestrel.Application(APP, address=self.bus.address, features={"missingfontwf"}))
        asker = self.joined(kestrel.Application("vtsc.test.asker", address=self.bus.address))
        for request in [
            "<request><feature>missingfontwf</feature><request-id>42</request-id></request>",
            "<request><feature>MissingFontWF</feature><request-id>x y</request-id></request>",
            "<request><feature>missingfont</feature><request-id>43</request-id></request>",
            "<request><feature>missingfontwf </feature></request>",
            "<request><request-id>7</request-id><other/></request>",
            "<request><feature>a&amp;b&lt;c&gt;</feature><request-id>&quot;q&quot;</request-id></request>",
            "<other><feature>missingfontwf</feature></other>",
        ]:
            with self.subTest(request):
                answers = {}
                for receiver in (SERVICE, APP):
                    self.assertTrue(asker.send(receiver, REQUEST, request).result(10))
                    answer = asker.receive(10)
                    self.assertIsNotNone(answer)
                    self.assertEqual((answer.name, answer.sender), (RESPONSE_NAME, receiver))
                    answers[receiver] = answer.payload
                self.assertEqual(answers[APP], answers[SERVICE])

        # A request that is not XML gets no answer, from either.
        for receiver in (SERVICE, APP):
            self.assertTrue(asker.send(receiver, REQUEST, "<request><feature>").result(10))
        self.assertIsNone(asker.receive(0.5))
        self.assertIn("The feature request from vtsc.test.asker is not XML: not answered", self.log.text())

    def test_a_function_may_answer_and_one_that_fails_answers_failure(self):
        def implements(feature):
            if feature == "broken":
                raise ValueError(feature)
            return feature.startswith("page")

        self.joined(kestrel.Application(APP, address=self.bus.address, features=implements))
        for feature, status in [("pagecount", 0), ("zoom", 1), ("broken", 1)]:
            with self.subTest(feature):
                code, output = self.kestrel("--app-id", "vtsc.test.probe", "feature", "--to", APP, feature)
                self.assertEqual(code, status, output)


if __name__ == "__main__":
    unittest.main()
