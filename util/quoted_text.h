// A text as the command-line peers (trellis-host and the kestrel tool) print
// it: in double quotes on one line of output. Stateless, any thread.
#pragma once

#include <string>

namespace trellis {

// `text` in double quotes, with \" \\ \n \r \t and other control characters
// (as \xNN) escaped, so that it stays on one line.
std::string quoted(const std::string& text);

}  // namespace trellis
