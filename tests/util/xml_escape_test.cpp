// How the peers escape a text for XML.
#include "util/xml_escape.h"

#include <gtest/gtest.h>

namespace trellis {
namespace {

TEST(XmlEscapeTest, WritesTheFiveMarkupCharactersAsReferences) {
    EXPECT_EQ(xmlEscaped(""), "");
    EXPECT_EQ(xmlEscaped("a&b<c>d\"e'f \xC3\xA9"), "a&amp;b&lt;c&gt;d&quot;e&apos;f \xC3\xA9");
    EXPECT_EQ(xmlEscaped("&amp;"), "&amp;amp;");
}

}  // namespace
}  // namespace trellis
