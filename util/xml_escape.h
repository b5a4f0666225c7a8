// Text escaped for XML, for everything that writes small documents by hand:
// trellis-host's start-up document and answers, the kestrel tool's
// registration and feature requests, the test host and the fuzzers. One
// escaper for UTF-8 and UTF-16 texts alike. Stateless, any thread.
//
// What comes out is always well-formed XML character data, fit for element
// content and attribute values alike:
//   - & < > " ' are written as entity references;
//   - the C0 controls other than tab, line feed and carriage return, which no
//     XML 1.0 document may hold in any form (not even as a character
//     reference), are replaced by U+FFFD, so a document never fails to load
//     because of them;
//   - everything else stays as it came.
#pragma once

#include <string>
#include <string_view>

namespace trellis {

enum class XmlWhiteSpace {
    Keep,          // white space as it came (a parser may drop or normalise it)
    AsReferences,  // tab, line feed, carriage return and space as &#9; &#10; &#13; &#32;,
                   // so that a text of white space alone survives loading as it is
};

std::string xmlEscaped(std::string_view text, XmlWhiteSpace whiteSpace = XmlWhiteSpace::Keep);
std::u16string xmlEscaped(std::u16string_view text, XmlWhiteSpace whiteSpace = XmlWhiteSpace::Keep);

}  // namespace trellis
