// Generated notification-engine documents for the XML to JSON benchmark and
// the xmltodict comparison tool: repeated names, attributes, text with
// references and non-ASCII characters. Deterministic; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace trellis::bench {

// A UTF-8 XML document of at least `minimumBytes` bytes (and one record more
// than that at most): a root "notifications" holding "notification" records.
// It keeps to what xmltodict maps the same way (see xml_to_json_compare.py):
// one root, no mixed content, no CDATA, no white space around text.
std::string notificationDocument(std::size_t minimumBytes);

}  // namespace trellis::bench
