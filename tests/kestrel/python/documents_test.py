"""kestrel.documents: what a feature-capability request is read as (the
answers themselves are compared with Trellis's own in
feature_answers_test.py). No bus."""

import unittest

from kestrel import documents


class FeatureRequestTest(unittest.TestCase):
    def test_reads_the_feature_and_the_request_id_as_trellis_queries_them(self):
        for payload, fields in [
            ("<request><feature>missingfontwf</feature><request-id>42</request-id></request>",
             ("missingfontwf", "42")),
            ("<request><request-id>1</request-id></request>", ("", "1")),
            ("<request><feature>a&amp;b</feature></request>", ("a&b", "")),
            ("<request><feature>a<b>c</b>d</feature><feature>second</feature></request>", ("acd", "")),
            ("<other><feature>missingfontwf</feature></other>", ("", "")),  # not /request/feature
            ("not xml", None),
            ("", None),
            (None, None),
        ]:
            with self.subTest(payload=payload):
                self.assertEqual(documents.read_feature_request(payload), fields)

    def test_the_registration_lists_the_types_escaped(self):
        self.assertEqual(documents.registration_document(["vtsc.a", "x<y"]),
                         "<msgTypes><msgType>vtsc.a</msgType><msgType>x&lt;y</msgType></msgTypes>")


if __name__ == "__main__":
    unittest.main()
