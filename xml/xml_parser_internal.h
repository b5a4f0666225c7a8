// What XMLParser's operation files share: reaching into the handles, and the
// catch at the end of each operation that logs a DOM error or any other
// exception with the operation's own message. Internal to xml/.
#pragma once

#include <cerrno>
#include <cstdint>

#include "util/log_channel.h"
#include "util/log_level.h"
#include "xml/xml_dom.h"
#include "xml/xml_handles.h"

namespace trellis::xmldom {

inline constexpr const char16_t* kCategory = u"XMLParser";

struct HandleAccess {
    static xmlNode* nodeOf(const XMLNode& handle) noexcept { return handle.node; }
    static const DocumentPtr& documentOf(const XMLNode& handle) noexcept { return handle.document; }
    static const NodeListData* dataOf(const XMLNodeList& list) noexcept { return list.data.get(); }

    static XMLNodeList list(std::shared_ptr<const NodeListData> data) noexcept {
        return XMLNodeList(std::move(data));
    }

    // The element handle of `node`, null unless `node` is an element.
    static XMLElement element(const DocumentPtr& owner, xmlNode* node) noexcept {
        if (node == nullptr || node->type != XML_ELEMENT_NODE) return XMLElement();
        return XMLElement(owner, node);
    }
};

// The two messages an operation logs from its catch, and the level of the
// first.
struct CaughtMessages {
    const char16_t* domError;    // "... com error:%x  system error:%d"
    const char16_t* otherError;  // "... error:%d"
    int32_t domErrorLevel = LogLevel::Warn;
};

inline void logText(int32_t level, const char16_t* text) { utilityLog(level, kCategory, text); }

// Runs `body` and returns what it returns; a DomError or any other exception
// is logged and gives `failure` instead.
template <typename Result, typename Body>
Result runCaught(const CaughtMessages& messages, Result failure, Body&& body) noexcept {
    try {
        return body();
    } catch (const DomError& error) {
        const int lastError = errno;
        utilityLog(messages.domErrorLevel, kCategory, messages.domError,
                   static_cast<unsigned>(error.code), lastError);
    } catch (...) {
        const int lastError = errno;
        utilityLog(LogLevel::Warn, kCategory, messages.otherError, lastError);
    }
    return failure;
}

}  // namespace trellis::xmldom
