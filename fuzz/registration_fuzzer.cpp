// Fuzz target of the registration documents (msgTypes) through the real
// library, at a service instance, on both sides: a host applet registers with
// the fuzzed document, then an external application does. The types a
// registration added are read back from the route-table dump Trellis logs;
// a command of each such type must then reach the registered receiver, and
// the matching unregistration with the same document must leave the table
// empty again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzzed_session.h"
#include "util/string_utils.h"

namespace {

using trellis::fuzz::require;

constexpr char16_t kTypeLine[] = u"Applets registered for Msg type ";
constexpr char16_t kTypeLineEnd[] = u" = ";
constexpr char16_t kInternalHeader[] = u"Internal Route table:";
constexpr char16_t kExternalHeader[] = u"Enternal Route table:";
constexpr char kPeer[] = "vtsc.peer";
constexpr char kPeerVersion[] = "2.0";
constexpr std::size_t kProbedTypes = 4;

struct Dump {
    bool present = false;               // the table was dumped at all
    std::vector<std::u16string> types;  // the types of its latest dump
};

// The types listed by the latest dump of the table that `header` names.
Dump latestDump(const char16_t* header) {
    const std::vector<std::u16string>& log = trellis::fuzz::loggedTexts();
    Dump dump;
    std::size_t start = log.size();
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i] == header) start = i;
    }
    if (start == log.size()) return dump;
    dump.present = true;
    const std::u16string prefix(kTypeLine);
    const std::u16string suffix(kTypeLineEnd);
    for (std::size_t i = start + 1; i < log.size(); ++i) {
        const std::u16string& line = log[i];
        if (line == kInternalHeader || line == kExternalHeader) break;
        if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + suffix.size()) continue;
        dump.types.push_back(
            line.substr(prefix.size(), line.size() - prefix.size() - suffix.size()));
    }
    return dump;
}

// Types a probe command cannot carry as a plain routed command.
bool isProbeable(const std::u16string& type) {
    static const std::vector<std::u16string> special = {u"",
                                                        u"getAppPathLen",
                                                        u"getAppPath",
                                                        u"launchApp",
                                                        u"isAppInstalled",
                                                        u"isAppRunning",
                                                        u"getProcessId",
                                                        u"ShuttingDown",
                                                        u"VTSC.Trellis.registerMsg",
                                                        u"VTSC.Trellis.unRegisterMsg"};
    for (const std::u16string& name : special) {
        if (type == name) return false;
    }
    return true;
}

void checkHostApplets(trellis::fuzz::FuzzedSession& session, const std::u16string& document) {
    session.sendCommand(u"VTSC.Trellis.registerMsg", document);
    const Dump registered = latestDump(kInternalHeader);
    std::size_t probed = 0;
    for (const std::u16string& type : registered.types) {
        if (!isProbeable(type) || probed++ == kProbedTypes) continue;
        const std::size_t before = trellis::fuzz::sentToHost().size();
        session.sendCommand(type, u"<probe/>", u"VTSC.Other");
        bool reached = false;
        const auto& sent = trellis::fuzz::sentToHost();
        for (std::size_t i = before; i < sent.size(); ++i) {
            reached = reached || (sent[i].message == type && sent[i].targetID == u"VTSC.Applet" &&
                                  sent[i].targetType == u"Applet");
        }
        require(reached, "a registered host applet did not get a command of its type");
    }
    session.sendCommand(u"VTSC.Trellis.unRegisterMsg", document);
    const Dump unregistered = latestDump(kInternalHeader);
    require(!unregistered.present || unregistered.types.empty(),
            "unregistering with the same document left host applet routes");
}

void checkExternalApplications(trellis::fuzz::FuzzedSession& session,
                               const std::u16string& document) {
    session.kestrel().deliver(u"kestrel.SuiteMessage.VTSC.Pergola.RegisterMsg", document.c_str(),
                              kPeer, kPeerVersion, 0);
    const Dump registered = latestDump(kExternalHeader);
    std::size_t probed = 0;
    for (const std::u16string& type : registered.types) {
        if (!isProbeable(type) || probed++ == kProbedTypes) continue;
        session.kestrel().clearCalls();
        session.sendCommand(type, u"<probe/>", u"VTSC.Other");
        bool reached = false;
        for (const trellis::test::KestrelCall& call :
             session.kestrel().callsOf(KESTREL_DOUBLE_SEND_MESSAGE)) {
            reached = reached || (call.messageName == u"kestrel.SuiteMessage." + type &&
                                  call.peerAppID == std::string(kPeer));
        }
        require(reached, "a registered external application did not get a message of its type");
    }
    session.kestrel().deliver(u"kestrel.SuiteMessage.VTSC.Pergola.UnRegisterMsg", document.c_str(),
                              kPeer, kPeerVersion, 0);
    const Dump unregistered = latestDump(kExternalHeader);
    require(!unregistered.present || unregistered.types.empty(),
            "unregistering with the same document left external routes");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    trellis::fuzz::loadedTrellis();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    trellis::fuzz::FuzzedSession session(input, /*service=*/true);
    if (!session.initialized()) return 0;
    // The document: UTF-16 units as they come, or (mostly) UTF-8 text.
    std::u16string document;
    if (input.ConsumeIntegralInRange<int>(0, 3) == 0) {
        document = trellis::fuzz::remainingAsWide(input);
    } else {
        const std::string text = input.ConsumeRemainingBytesAsString();
        trellis::StringUtils::UTF8ToNative(text.c_str(), document);
    }
    checkHostApplets(session, document);
    checkExternalApplications(session, document);
    return 0;
}
