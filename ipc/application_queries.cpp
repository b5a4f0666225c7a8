// Application queries. "1", "0" and the empty text are constants and come
// with no release function; the path and process-id answers are built per
// call and handed out through the applet's answer buffers.
#include "ipc/application_queries.h"

#include <cstdint>

#include "ipc/answer_buffers.h"
#include "ipc/kestrel_wrapper_interface.h"
#include "util/string_utils.h"
#include "xml/xml_parser.h"

namespace trellis {
namespace {

constexpr const char16_t* kYes = u"1";
constexpr const char16_t* kNo = u"0";
constexpr const char16_t* kEmpty = u"";

const char16_t* yesNo(uint8_t result) { return result != 0 ? kYes : kNo; }

// The library is trusted for neither the length nor the termination: a
// negative length or a buffer left unwritten answers the empty text, and the
// path is cut at the length the library announced.
const char16_t* appPathQuery(const KestrelWrapperInterface& ipc, const std::string& specifier,
                             AnswerBuffers& buffers, HostReleaseFn* release) {
    int32_t length = ipc.getAppPathLen(specifier.c_str());
    if (length <= 0) return kEmpty;
    if (length > kMaxAppPathLength) length = kMaxAppPathLength;
    int32_t capacity = length + 1;
    std::u16string path(static_cast<size_t>(capacity), u'\0');
    ipc.getAppPath(specifier.c_str(), path.data(), &capacity);
    path[static_cast<size_t>(length)] = u'\0';  // filled to the end without a terminator
    path.resize(std::char_traits<char16_t>::length(path.c_str()));
    if (path.empty()) return kEmpty;
    return buffers.handOut(path, release);
}

const char16_t* processIdQuery(const KestrelWrapperInterface& ipc, const std::string& specifier,
                               AnswerBuffers& buffers, HostReleaseFn* release) {
    const std::string digits = std::to_string(ipc.getProcessId(specifier.c_str()));
    const std::u16string text(digits.begin(), digits.end());
    std::u16string answer(text.size(), u'\0');
    StringUtils::StrCpy(answer.data(), static_cast<int32_t>(answer.size()) + 1, text.c_str(),
                        static_cast<int32_t>(text.size()));
    return buffers.handOut(answer, release);
}

const char16_t* launchQuery(const KestrelWrapperInterface& ipc, const std::u16string& xmlData) {
    XMLParser parser;
    if (!parser.initWithXMLString(xmlData)) return kEmpty;
    std::u16string specifier;
    std::u16string focusText;
    std::u16string commandLine;
    parser.stringValueForXQuery(u"//xmlData/specifier", specifier);
    parser.stringValueForXQuery(u"//xmlData/focus", focusText);
    parser.stringValueForXQuery(u"//xmlData/cmdLine", commandLine);
    uint8_t focus = focusText == u"1" ? 1 : 0;
    const std::string specifierUtf8 = StringUtils::ToUTF8(specifier);
    const std::string commandLineUtf8 = StringUtils::ToUTF8(commandLine);
    return yesNo(ipc.launchApp(specifierUtf8.c_str(), &focus, commandLineUtf8.c_str()));
}

enum class Query { AppPathLen, AppPath, Launch, IsInstalled, IsRunning, ProcessId };

struct QueryName {
    const char16_t* name;
    Query query;
};

// Compared in this order.
constexpr QueryName kQueries[] = {
    {u"getAppPathLen", Query::AppPathLen}, {u"getAppPath", Query::AppPath},
    {u"launchApp", Query::Launch},         {u"isAppInstalled", Query::IsInstalled},
    {u"isAppRunning", Query::IsRunning},   {u"getProcessId", Query::ProcessId},
};

bool entryPointResolved(const KestrelWrapperInterface& ipc, Query query) {
    switch (query) {
        case Query::AppPathLen:
        case Query::AppPath: return ipc.getAppPathLen != nullptr && ipc.getAppPath != nullptr;
        case Query::Launch: return ipc.launchApp != nullptr;
        case Query::IsInstalled: return ipc.isAppInstalled != nullptr;
        case Query::IsRunning: return ipc.isAppRunning != nullptr;
        case Query::ProcessId: return ipc.getProcessId != nullptr;
    }
    return false;
}

const char16_t* runQuery(const KestrelWrapperInterface& ipc, Query query,
                         const std::u16string& xmlData, AnswerBuffers& buffers,
                         HostReleaseFn* release) {
    if (query == Query::Launch) return launchQuery(ipc, xmlData);
    const std::string specifier = StringUtils::ToUTF8(xmlData);
    switch (query) {
        case Query::AppPathLen:
        case Query::AppPath: return appPathQuery(ipc, specifier, buffers, release);
        case Query::IsInstalled: return yesNo(ipc.isAppInstalled(specifier.c_str()));
        case Query::IsRunning: return yesNo(ipc.isAppRunning(specifier.c_str()));
        case Query::ProcessId: return processIdQuery(ipc, specifier, buffers, release);
        case Query::Launch: break;
    }
    return kEmpty;
}

}  // namespace

bool answerApplicationQuery(const KestrelWrapperInterface* ipc, const std::u16string& message,
                            const std::u16string& xmlData, AnswerBuffers& buffers,
                            HostReleaseFn* release, const char16_t*& answer) {
    for (const QueryName& entry : kQueries) {
        if (message != entry.name) continue;
        if (ipc == nullptr || !entryPointResolved(*ipc, entry.query)) {
            answer = kEmpty;
        } else {
            answer = runQuery(*ipc, entry.query, xmlData, buffers, release);
        }
        return true;
    }
    return false;
}

}  // namespace trellis
