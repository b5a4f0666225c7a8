// A text as the command-line peers (trellis-host and the kestrel tool) print
// it: in double quotes on one line of output, with the reversible escape of
// control characters and backslashes (util/control_escape.h) and \" for a
// double quote.
// Stateless, any thread.
#pragma once

#include <string>

namespace trellis {

// `text` (UTF-8; a byte that is not UTF-8 prints as U+FFFD) in double quotes,
// with \" for a double quote and every control character and backslash
// escaped (\\ \n \r \t \xHH \uHHHH), so that it stays on one line and drives
// no terminal.
std::string quoted(const std::string& text);

}  // namespace trellis
