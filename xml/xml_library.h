// The libxml2 library's process-wide set-up, done once and thread-safe
// before the first document is parsed. Used by XMLParser.
#pragma once

namespace trellis {

void ensureXmlLibraryInitialized();

}  // namespace trellis
