// CommandRecord's block conversions.
#include "entry/command_record.h"

namespace trellis {
namespace {

std::unique_ptr<CommandArgs> zeroedBlock() { return std::make_unique<CommandArgs>(CommandArgs{}); }

std::u16string textOrEmpty(const char16_t* text) { return text != nullptr ? std::u16string(text) : std::u16string(); }

}  // namespace

CommandRecord::CommandRecord() : argsBlock(zeroedBlock()) {}

CommandRecord::CommandRecord(const CommandRecord& other)
    : targetType(other.targetType),
      targetID(other.targetID),
      targetVersion(other.targetVersion),
      targetInstanceID(other.targetInstanceID),
      sourceID(other.sourceID),
      sourceVersion(other.sourceVersion),
      sourceInstanceID(other.sourceInstanceID),
      requestID(other.requestID),
      message(other.message),
      xmlData(other.xmlData),
      isAsync(other.isAsync),
      enableLog(other.enableLog),
      mainThread(other.mainThread),
      routedDelivery(other.routedDelivery),
      externalOrigin(other.externalOrigin),
      reservedFlag(other.reservedFlag),
      argsBlock(zeroedBlock()) {}

CommandRecord& CommandRecord::operator=(const CommandRecord& other) {
    if (this != &other) {
        CommandRecord copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CommandRecord CommandRecord::fromArgs(const CommandArgs& args) {
    CommandRecord record;
    record.targetType = textOrEmpty(args.targetType);
    record.targetID = textOrEmpty(args.targetID);
    record.targetVersion = textOrEmpty(args.targetVersion);
    record.targetInstanceID = textOrEmpty(args.targetInstanceID);
    record.sourceID = textOrEmpty(args.sourceID);
    record.sourceVersion = textOrEmpty(args.sourceVersion);
    record.sourceInstanceID = textOrEmpty(args.sourceInstanceID);
    record.message = textOrEmpty(args.message);
    record.xmlData = textOrEmpty(args.xmlData);
    record.isAsync = args.isAsync != 0;
    record.enableLog = args.enableLog != 0;
    record.mainThread = args.mainThread != 0;
    if (args.version >= 2) {
        record.requestID = textOrEmpty(args.requestID);
        record.routedDelivery = args.routedDelivery != 0;
    }
    if (args.version >= 3) {
        record.externalOrigin = args.externalOrigin != 0;
        record.reservedFlag = args.reservedFlag != 0;
    }
    return record;
}

CommandArgs* CommandRecord::toArgs() {
    if (!argsBlock) argsBlock = zeroedBlock();  // a moved-from record
    CommandArgs& block = *argsBlock;
    block = CommandArgs{};
    block.version = 3;
    block.targetType = targetType.c_str();
    block.targetID = targetID.c_str();
    block.targetVersion = targetVersion.c_str();
    block.targetInstanceID = targetInstanceID.c_str();
    block.sourceID = sourceID.c_str();
    block.sourceVersion = sourceVersion.c_str();
    block.sourceInstanceID = sourceInstanceID.c_str();
    block.message = message.c_str();
    block.xmlData = xmlData.c_str();
    block.isAsync = isAsync ? 1 : 0;
    block.enableLog = enableLog ? 1 : 0;
    block.mainThread = mainThread ? 1 : 0;
    block.requestID = requestID.c_str();
    block.routedDelivery = routedDelivery ? 1 : 0;
    block.externalOrigin = externalOrigin ? 1 : 0;
    block.reservedFlag = reservedFlag ? 1 : 0;
    return &block;
}

bool operator==(const CommandRecord& a, const CommandRecord& b) {
    return a.targetType == b.targetType && a.targetID == b.targetID &&
           a.targetVersion == b.targetVersion && a.targetInstanceID == b.targetInstanceID &&
           a.sourceID == b.sourceID && a.sourceVersion == b.sourceVersion &&
           a.sourceInstanceID == b.sourceInstanceID && a.requestID == b.requestID &&
           a.message == b.message && a.xmlData == b.xmlData && a.isAsync == b.isAsync &&
           a.enableLog == b.enableLog && a.mainThread == b.mainThread &&
           a.routedDelivery == b.routedDelivery && a.externalOrigin == b.externalOrigin &&
           a.reservedFlag == b.reservedFlag;
}

}  // namespace trellis
