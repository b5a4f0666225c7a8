// Building and reading CommandArgs blocks on the host's side.
#include "tests/support/host_command.h"

#include <ostream>

#include "tests/support/recording_log.h"

namespace trellis::test {
namespace {

constexpr const char16_t* kNotInThisVersion = u"not-in-this-version";

std::u16string readText(const char16_t* text, int bit, uint32_t& nullTexts) {
    if (text != nullptr) return text;
    nullTexts |= 1u << bit;
    return {};
}

}  // namespace

HostCommand readCommandArgs(const CommandArgs& args, uint32_t* nullTexts) {
    uint32_t nulls = 0;
    HostCommand command;
    command.version = args.version;
    command.targetType = readText(args.targetType, 0, nulls);
    command.targetID = readText(args.targetID, 1, nulls);
    command.targetVersion = readText(args.targetVersion, 2, nulls);
    command.targetInstanceID = readText(args.targetInstanceID, 3, nulls);
    command.sourceID = readText(args.sourceID, 4, nulls);
    command.sourceVersion = readText(args.sourceVersion, 5, nulls);
    command.sourceInstanceID = readText(args.sourceInstanceID, 6, nulls);
    command.message = readText(args.message, 7, nulls);
    command.xmlData = readText(args.xmlData, 8, nulls);
    command.isAsync = args.isAsync != 0;
    command.enableLog = args.enableLog != 0;
    command.mainThread = args.mainThread != 0;
    if (args.version >= 2) {
        command.requestID = readText(args.requestID, 9, nulls);
        command.routedDelivery = args.routedDelivery != 0;
    }
    if (args.version >= 3) {
        command.externalOrigin = args.externalOrigin != 0;
        command.reservedFlag = args.reservedFlag != 0;
    }
    if (nullTexts != nullptr) *nullTexts = nulls;
    return command;
}

ArgsBlock::ArgsBlock(HostCommand command) : texts(std::move(command)) {
    args.version = texts.version;
    args.targetType = texts.targetType.c_str();
    args.targetID = texts.targetID.c_str();
    args.targetVersion = texts.targetVersion.c_str();
    args.targetInstanceID = texts.targetInstanceID.c_str();
    args.sourceID = texts.sourceID.c_str();
    args.sourceVersion = texts.sourceVersion.c_str();
    args.sourceInstanceID = texts.sourceInstanceID.c_str();
    args.message = texts.message.c_str();
    args.xmlData = texts.xmlData.c_str();
    args.isAsync = texts.isAsync ? 1 : 0;
    args.enableLog = texts.enableLog ? 1 : 0;
    args.mainThread = texts.mainThread ? 1 : 0;
    const bool hasVersion2 = texts.version >= 2;
    const bool hasVersion3 = texts.version >= 3;
    args.requestID = hasVersion2 ? texts.requestID.c_str() : kNotInThisVersion;
    args.routedDelivery = hasVersion2 ? (texts.routedDelivery ? 1 : 0) : 1;
    args.externalOrigin = hasVersion3 ? (texts.externalOrigin ? 1 : 0) : 1;
    args.reservedFlag = hasVersion3 ? (texts.reservedFlag ? 1 : 0) : 1;
}

void PrintTo(const HostCommand& c, std::ostream* out) {
    *out << "{v" << c.version << " target " << printable(c.targetType) << "/"
         << printable(c.targetID) << "/" << printable(c.targetVersion) << "/"
         << printable(c.targetInstanceID) << " source " << printable(c.sourceID) << "/"
         << printable(c.sourceVersion) << "/" << printable(c.sourceInstanceID) << " request "
         << printable(c.requestID) << " message " << printable(c.message) << " xmlData "
         << printable(c.xmlData) << " flags " << c.isAsync << c.enableLog << c.mainThread
         << c.routedDelivery << c.externalOrigin << c.reservedFlag << "}";
}

}  // namespace trellis::test
