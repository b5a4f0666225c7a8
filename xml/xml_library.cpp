// One-time libxml2 set-up.
#include "xml/xml_library.h"

#include <libxml/parser.h>

#include <mutex>

namespace trellis {

void ensureXmlLibraryInitialized() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

}  // namespace trellis
