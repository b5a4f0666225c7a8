// The three functions the host calls: initialize, processMessage, finalize.
// This is the library's outer shell: it checks what the host passes, answers
// with constant texts, and hands everything else to the applet. Nothing thrown
// inside ever crosses these functions.
#include "trellis/trellis_host.h"

#include "entry/command_record.h"
#include "entry/host_log.h"

namespace {

using trellis::LogLevel::Error;
using trellis::LogLevel::Trace;

constexpr const char16_t* kCategory = u"TrellisExternal";
constexpr const char16_t* kInvalidArguments = u"InvalidArguments";
constexpr const char16_t* kUndefined = u"Undefined";

bool hasAllTexts(const CommandArgs& args) {
    const char16_t* const texts[] = {args.targetType,       args.targetID,  args.targetVersion,
                                     args.targetInstanceID, args.sourceID,  args.sourceVersion,
                                     args.sourceInstanceID, args.message,   args.xmlData};
    for (const char16_t* text : texts) {
        if (text == nullptr) return false;
    }
    return true;
}

int32_t initializeApplet(const char16_t* xmlData, InitializationStructure* structure) {
    if (structure == nullptr) {
        trellis::trellisLog(Error, kCategory, u"InitializationStructureRef in initialize() is NULL!");
        return 1;
    }
    if (xmlData == nullptr) {
        trellis::trellisLog(Error, kCategory, u"xmlData in initialize() is NULL!");
        return 1;
    }
    trellis::setHostLog(structure->logCallback);
    trellis::trellisLog(Error, kCategory, u"Could not get AppletCoreInterface instance!");
    return 1;
}

const char16_t* answerMessage(CommandArgs* args, HostReleaseFn* release) {
    if (release != nullptr) *release = nullptr;
    if (args == nullptr || !hasAllTexts(*args)) return kInvalidArguments;
    trellis::trellisLog(Trace, kCategory, u"Message received from Core = %s", args->xmlData);
    return kUndefined;
}

}  // namespace

extern "C" int32_t initialize(const char16_t* xmlData,
                              InitializationStructure* InitializationStructureRef) {
    try {
        return initializeApplet(xmlData, InitializationStructureRef);
    } catch (...) {
        return 1;
    }
}

extern "C" const char16_t* processMessage(CommandArgs* args, HostReleaseFn* release) {
    try {
        return answerMessage(args, release);
    } catch (...) {
        return kUndefined;
    }
}

extern "C" int32_t finalize(void) {
    try {
        trellis::trellisLog(Trace, kCategory, u"Applet finalized!");
    } catch (...) {
    }
    return 0;
}
