// One-line rendering of commands.
#include "host/command_text.h"

#include "util/utf8_codec.h"

namespace trellis {
namespace {

// The leading space separates fields, so the line must already hold its first field. A null text
// prints as a bare null, while a text that spells "null" goes through quoted, so the two stay
// apart.
std::string textField(const char* name, const char16_t* text) {
    return std::string(" ") + name + "=" +
           (text != nullptr ? quoted(trellis::fromUtf16(text)) : "null");
}

// Any non-zero byte prints as 1: a flag of 2 can't be told from a flag of 1 here.
std::string flagField(const char* name, uint8_t value) {
    return std::string(" ") + name + "=" + (value != 0 ? "1" : "0");
}

}  // namespace

std::string describeCommand(const CommandArgs& args) {
    std::string line = "version=" + std::to_string(args.version);
    line += textField("message", args.message);
    line += textField("targetType", args.targetType);
    line += textField("targetID", args.targetID);
    line += textField("targetVersion", args.targetVersion);
    line += textField("targetInstanceID", args.targetInstanceID);
    line += textField("sourceID", args.sourceID);
    line += textField("sourceVersion", args.sourceVersion);
    line += textField("sourceInstanceID", args.sourceInstanceID);
    // The version is tested before the field is read, since a version 1 block does not hold
    // requestID.
    if (args.version >= 2) line += textField("requestID", args.requestID);
    line += textField("xmlData", args.xmlData);
    line += flagField("isAsync", args.isAsync);
    line += flagField("enableLog", args.enableLog);
    line += flagField("mainThread", args.mainThread);
    if (args.version >= 2) line += flagField("routedDelivery", args.routedDelivery);
    // A version 2 block stops before these two; a version above 3 prints the same fields as 3.
    if (args.version >= 3) {
        line += flagField("externalOrigin", args.externalOrigin);
        line += flagField("reservedFlag", args.reservedFlag);
    }
    return line;
}

}  // namespace trellis
