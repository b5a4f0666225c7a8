// Texts as the command-line peers (trellis-host and the kestrel tool) print
// and write them: quoted for one line of output, and escaped for XML.
// Stateless, any thread.
#pragma once

#include <string>

namespace kestrel {

// `text` in double quotes, with \" \\ \n \r \t and other control characters
// (as \xNN) escaped, so that it stays on one line.
std::string quoted(const std::string& text);

// Text escaped for XML content and attribute values.
std::string xmlEscaped(const std::string& text);

}  // namespace kestrel
