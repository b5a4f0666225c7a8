// The end-to-end fixture's short forms.
#include "tests/support/trellis_session.h"

#include <ostream>

#include "tests/support/recording_log.h"
#include "util/xml_escape.h"

namespace trellis::test {

void PrintTo(const SentKestrelMessage& message, std::ostream* out) {
    *out << "{" << printable(message.messageName) << ", "
         << (message.payload ? printable(*message.payload) : std::string("(null)")) << ", "
         << message.peerAppID << ", " << message.peerAppVersion << ", "
         << int(message.skipServiceForward) << "}";
}

void TrellisSession::start(const StartupDocument& document, TestHostOptions options) {
    testHost = std::make_unique<TestHost>(options);
    ASSERT_TRUE(testHost->ready()) << testHost->setupError();
    ASSERT_EQ(testHost->initialize(startupXml(document)), 0) << testHost->services().describeLog();
    clearRecords();
}

void TrellisSession::startService() {
    StartupDocument document;
    document.isServiceInstance = u"1";
    start(document);
}

std::u16string TrellisSession::send(const std::u16string& message, const std::u16string& xmlData,
                                    const std::u16string& targetID) {
    HostCommand command;
    command.targetType = u"Applet";
    command.targetID = targetID;
    command.sourceID = u"VTSC.Sender";
    command.sourceVersion = u"1.0";
    command.sourceInstanceID = u"1";
    command.message = message;
    command.xmlData = xmlData;
    return send(command);
}

std::u16string TrellisSession::send(const HostCommand& command) {
    return testHost->processMessage(command).text;
}

std::u16string TrellisSession::registerApplet(const std::vector<std::u16string>& types,
                                              const std::u16string& sourceID,
                                              const std::u16string& version,
                                              const std::u16string& instance, bool registering) {
    HostCommand command;
    command.targetType = u"Core";
    command.sourceID = sourceID;
    command.sourceVersion = version;
    command.sourceInstanceID = instance;
    command.message = registering ? u"VTSC.Trellis.registerMsg" : u"VTSC.Trellis.unRegisterMsg";
    command.xmlData = msgTypesDocument(types);
    return send(command);
}

int32_t TrellisSession::deliver(const std::u16string& name, const char16_t* payload,
                                const char* peerAppID, const char* peerAppVersion,
                                uint8_t skipServiceForward) {
    return kestrel().deliver(name.c_str(), payload, peerAppID, peerAppVersion, skipServiceForward);
}

std::vector<SentKestrelMessage> TrellisSession::sentToKestrel() const {
    std::vector<SentKestrelMessage> messages;
    for (const KestrelCall& call : testHost->kestrel().callsOf(KESTREL_DOUBLE_SEND_MESSAGE)) {
        SentKestrelMessage message;
        message.messageName = call.messageName.value_or(u"(null)");
        message.payload = call.payload;
        message.peerAppID = call.peerAppID.value_or("(null)");
        message.peerAppVersion = call.peerAppVersion.value_or("(null)");
        message.skipServiceForward = call.skipServiceForward;
        messages.push_back(std::move(message));
    }
    return messages;
}

std::vector<HostCommand> TrellisSession::sentToHost() const {
    return testHost->services().sentCommands();
}

void TrellisSession::clearRecords() {
    testHost->kestrel().clearCalls();
    testHost->services().clearSent();
    testHost->services().clearLog();
}

std::u16string msgTypesDocument(const std::vector<std::u16string>& types) {
    std::u16string document = u"<msgTypes>";
    for (const std::u16string& type : types)
        document += u"<msgType>" + xmlEscaped(type) + u"</msgType>";
    return document + u"</msgTypes>";
}

}  // namespace trellis::test
