// A UTF-8 text escaped for XML, for the peers (trellis-host and the kestrel
// tool) that write small documents by hand: start-up documents, registration
// and feature requests. Stateless, any thread.
#pragma once

#include <string>

namespace trellis {

// `text` with & < > " ' written as entity references, fit for XML content
// and attribute values alike.
std::string xmlEscaped(const std::string& text);

}  // namespace trellis
