// The generated notification documents: one record after another until the
// wanted size is reached, each varying by its number.
#include "bench/xml/xml_to_json_documents.h"

namespace trellis::bench {
namespace {

void appendRecord(std::string& xml, std::size_t number) {
    const std::string n = std::to_string(number);
    xml += "\n  <notification id=\"n" + n + "\" kind=\"" + (number % 3 == 0 ? "alert" : "info") +
           "\" read=\"false\">";
    xml += "\n    <title>Update " + n + " ready &amp; waiting</title>";
    // U+00E9 written as a reference, then U+2014, Japanese and U+1F600 as UTF-8.
    xml +=
        "\n    <body>Caf&#xe9; fonts \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E "
        "\xF0\x9F\x98\x80 item " +
        n + " &lt;ok&gt; \"quoted\" back\\slash</body>";
    xml += "\n    <tag>fonts</tag>\n    <tag>update</tag>\n    <tag>n" + n + "</tag>";
    xml += "\n    <action name=\"open\" target=\"app&amp;co\">Open</action>";
    xml += "\n    <action name=\"dismiss\"/>";
    xml += "\n    <observer>Tessera</observer>";
    xml += "\n    <expires/>";
    xml += "\n  </notification>";
}

}  // namespace

std::string notificationDocument(std::size_t minimumBytes) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<notifications version=\"2\">";
    const std::string closing = "\n</notifications>\n";
    for (std::size_t number = 1; xml.size() + closing.size() < minimumBytes; ++number) {
        appendRecord(xml, number);
    }
    return xml + closing;
}

}  // namespace trellis::bench
