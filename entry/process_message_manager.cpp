// Sending to the host: identity, the host's answer protocol, the helpers that
// address "Core", "Container", "Applet" and the related applet, and the
// (empty) method tables.
#include "entry/process_message_manager.h"

#include "entry/command_envelope.h"
#include "util/log_channel.h"
#include "xml/xml_parser.h"

namespace veltrix::Trellis {
namespace {

// Copies the host's answer, then lets the host free it when it asked to.
std::u16string takeAnswer(const char16_t* answer, HostReleaseFn release) {
    // A null answer reads as empty and is not passed to release, even when the host supplied one.
    if (answer == nullptr) return std::u16string();
    std::u16string copy(answer);
    if (release != nullptr) release(answer);
    return copy;
}

void fillIfEmpty(std::u16string& field, const std::u16string& value) {
    if (field.empty()) field = value;
}

// A missing key and a key with an empty value give the same result, which askForRelation relies on
// to mean "no relation".
std::u16string valueOr(const trellis::StringMap& map, const char16_t* key) {
    const auto found = map.find(key);
    return found != map.end() ? found->second : std::u16string();
}

}  // namespace

ProcessMessageManager::~ProcessMessageManager() = default;

bool ProcessMessageManager::initWithHost(const char16_t* startupText,
                                         const InitializationStructure* structure) {
    // With a null structure the earlier entries stay as they are and the identity is still read.
    // On a new manager that leaves sendToHost null, so sendCommand sends nothing.
    if (structure != nullptr) {
        hostServices.sendToHost = structure->sendToHost;
        hostServices.logCallback = structure->logCallback;
        hostServices.hostEntry3 = structure->hostEntry3;
        hostServices.hostEntry4 = structure->hostEntry4;
        // The utilities take logCallback as it comes, null included.
        trellis::utilityLog.set(structure->logCallback);
    }
    readStartupDocument(startupText);
    return true;
}

void ProcessMessageManager::readStartupDocument(const char16_t* startupText) {
    trellis::XMLParser parser;
    // The null test comes first, so the parser is not given a null text. When loading fails, the
    // four identity texts keep their earlier values.
    const bool loaded = startupText != nullptr && parser.initWithXMLString(startupText);
    std::u16string highDPIText;
    if (loaded) {
        parser.stringValueForXQuery(trellis::kStartupAppletIDQuery, appletID);
        parser.stringValueForXQuery(trellis::kStartupAppletVersionQuery, appletVersion);
        parser.stringValueForXQuery(trellis::kStartupAppletInstanceIDQuery, appletInstanceID);
        parser.stringValueForXQuery(trellis::kStartupAppletDIRQuery, appletDIR);
        parser.stringValueForXQuery(trellis::kStartupIsHighDPIQuery, highDPIText);
    }
    // Runs even when nothing was loaded: the local text is then empty, so the flag falls back to
    // false and does not keep an earlier true.
    isHighDPI = trellis::isExactlyOne(highDPIText);
}

bool ProcessMessageManager::clearOwnedObjects() {
    // The table is process-wide, so this destroys the objects for every manager, not just this
    // one. The false returned afterwards is constant and tells nothing about what was there.
    ownedObjects().clear();
    return false;
}

bool ProcessMessageManager::invokeMethod(const std::u16string& name, void* argument,
                                         MethodResult* result, void* secondArgument) {
    // A caller that passes no result still has the handler run; the answer is dropped. When no
    // handler is found, *result is left untouched.
    const auto setResult = [result](MethodResult value) {
        if (result != nullptr) *result = std::move(value);
    };
    const auto method = methodTable().find(name);
    // An entry with a null handler counts as absent, and the search goes on in the fallback table.
    if (method != methodTable().end() && method->second.handler != nullptr) {
        // A context stored with the entry wins over this. A handler that gets this must cast the
        // void pointer back to ProcessMessageManager*, the type it had here.
        void* context = method->second.context != nullptr ? method->second.context : this;
        setResult(method->second.handler(context, argument));
        return true;
    }
    const auto fallback = fallbackMethodTable().find(name);
    // Fallback handlers run on the manager itself and receive secondArgument, not argument. An
    // entry that carries its own context is passed over and ends in the warning below.
    if (fallback != fallbackMethodTable().end() && fallback->second.handler != nullptr &&
        fallback->second.context == nullptr) {
        setResult(fallback->second.handler(this, secondArgument));
        return true;
    }
    trellis::hostLog(trellis::LogLevel::Debug, u"ProcessMessageManager", u"MethodNotFound",
                     u"WARN: %s message is not defined", name.c_str());
    return false;
}

HostServices* ProcessMessageManager::getHostServices() { return &hostServices; }

std::u16string ProcessMessageManager::sendCommand(CommandRecord& record) {
    // Each field is filled on its own: a record with sourceID set but sourceVersion empty keeps
    // its ID and gets this applet's version. This must come before toArgs, which takes pointers
    // into these strings, and it changes the caller's record even when there is no host function
    // to call.
    fillIfEmpty(record.sourceID, appletID);
    fillIfEmpty(record.sourceVersion, appletVersion);
    fillIfEmpty(record.sourceInstanceID, appletInstanceID);
    if (hostServices.sendToHost == nullptr) return std::u16string();
    CommandArgs* block = record.toArgs();
    // Starts null, so a host that leaves it alone is saying there is nothing to free.
    HostReleaseFn release = nullptr;
    // The block borrows the record's strings, so the record must stay alive and unchanged until
    // this call returns.
    const char16_t* answer = hostServices.sendToHost(block, &release);
    return takeAnswer(answer, release);
}

ProcessMessageManager::CommandRecord ProcessMessageManager::newCommand(
    const char16_t* targetType, const std::u16string& message, const std::u16string& xmlData,
    bool isAsync) {
    // Fields not set here keep their defaults: enableLog stays true, and the empty source fields
    // are what sendCommand later fills with this applet's identity.
    CommandRecord record;
    record.targetType = targetType;
    record.message = message;
    record.xmlData = xmlData;
    record.isAsync = isAsync;
    return record;
}

std::u16string ProcessMessageManager::sendToAppletNamed(const std::u16string& targetID,
                                                        const std::u16string& targetVersion,
                                                        const std::u16string& message,
                                                        const std::u16string& xmlData,
                                                        bool isAsync) {
    CommandRecord record = newCommand(u"Applet", message, xmlData, isAsync);
    // targetInstanceID stays empty, so the command names its target by ID and version alone.
    record.targetID = targetID;
    record.targetVersion = targetVersion;
    return sendCommand(record);
}

std::u16string ProcessMessageManager::sendToCore(const std::u16string& message,
                                                 const std::u16string& xmlData) {
    CommandRecord record = newCommand(u"Core", message, xmlData, false);
    return sendCommand(record);
}

std::u16string ProcessMessageManager::postToCore(const std::u16string& message,
                                                 const std::u16string& xmlData) {
    // Posting differs from sending only in the isAsync flag the host reads. The call still goes
    // through sendToHost, waits for it to return and hands back its answer.
    CommandRecord record = newCommand(u"Core", message, xmlData, true);
    return sendCommand(record);
}

std::u16string ProcessMessageManager::sendToContainer(const std::u16string& message,
                                                      const std::u16string& xmlData) {
    CommandRecord record = newCommand(u"Container", message, xmlData, false);
    return sendCommand(record);
}

std::u16string ProcessMessageManager::postToContainer(const std::u16string& message,
                                                      const std::u16string& xmlData) {
    CommandRecord record = newCommand(u"Container", message, xmlData, true);
    return sendCommand(record);
}

std::u16string ProcessMessageManager::sendToApplet(const std::u16string& targetID,
                                                   const std::u16string& targetVersion,
                                                   const std::u16string& message,
                                                   const std::u16string& xmlData) {
    return sendToAppletNamed(targetID, targetVersion, message, xmlData, false);
}

std::u16string ProcessMessageManager::postToApplet(const std::u16string& targetID,
                                                   const std::u16string& targetVersion,
                                                   const std::u16string& message,
                                                   const std::u16string& xmlData) {
    return sendToAppletNamed(targetID, targetVersion, message, xmlData, true);
}

std::u16string ProcessMessageManager::sendToRelative(const std::u16string& message,
                                                     const std::u16string& xmlData, bool isAsync) {
    return sendCommandToRelative(newCommand(u"Applet", message, xmlData, isAsync));
}

std::u16string ProcessMessageManager::sendCommandToRelative(const CommandRecord& record) {
    // An empty name means the relation is not known yet. If the host names none, the command still
    // goes out, with an empty targetID. The question itself travels through sendToCore, so it
    // cannot come back here.
    if (relativeName.empty()) askForRelation();
    // The target and source fields are written into a copy, as the caller's record is const.
    CommandRecord copy(record);
    copy.targetID = relativeName;
    copy.targetVersion = relativeVersion;
    return sendCommand(copy);
}

void ProcessMessageManager::askForRelation() {
    const std::u16string answer = sendToCore(u"GetAppletRelation", std::u16string());
    trellis::XMLParser parser;
    trellis::StringMap relation;
    if (parser.initWithXMLString(answer)) {
        trellis::XMLElement root;
        if (parser.getRootNode(root)) relation = parser.getMapFromNode(root);
    }
    // Without a readable answer the map is empty and both fields become empty, so the next command
    // asks again. An answer with relative_name "abc" and no relative_version is kept for good with
    // an empty version, since only the name is tested.
    relativeName = valueOr(relation, u"relative_name");
    relativeVersion = valueOr(relation, u"relative_version");
}

int32_t ProcessMessageManager::reservedHook() { return 0; }

std::map<std::u16string, MethodEntry>& ProcessMessageManager::methodTable() {
    // Built once on the first call, even if threads race to it. Later changes take no lock here,
    // so an insert must not run beside a lookup.
    static std::map<std::u16string, MethodEntry> table;
    return table;
}

std::map<std::u16string, MethodEntry>& ProcessMessageManager::fallbackMethodTable() {
    static std::map<std::u16string, MethodEntry> table;
    return table;
}

std::map<std::u16string, std::unique_ptr<OwnedObject>>& ProcessMessageManager::ownedObjects() {
    // The map owns its objects: erasing an entry deletes the object, and those left at process
    // exit are destroyed with the map.
    static std::map<std::u16string, std::unique_ptr<OwnedObject>> objects;
    return objects;
}

}  // namespace veltrix::Trellis
