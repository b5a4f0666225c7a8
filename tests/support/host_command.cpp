// Building and reading CommandArgs blocks on the host's side.
#include "tests/support/host_command.h"

#include <ostream>

#include "tests/support/recording_log.h"

namespace trellis::test {
namespace {

// A literal lives as long as the program, so a block can point at it without owning it.
constexpr const char16_t* kNotInThisVersion = u"not-in-this-version";

}  // namespace

// The order is that of commandFields(), and the array has room for ten text fields; an eleventh
// would be written past its end. The pointers lead into `args` and hold only as long as it does.
std::array<const char16_t**, 10> textPointers(CommandArgs& args) {
    std::array<const char16_t**, 10> pointers{};
    std::size_t next = 0;
    for (const CommandField& field : commandFields()) {
        if (field.textSlot != nullptr) pointers[next++] = &(args.*field.textSlot);
    }
    return pointers;
}

HostCommand readCommandArgs(const CommandArgs& args, uint32_t* nullTexts) {
    HostCommand command;
    // Assigns only the base part, so the version has to be copied separately.
    static_cast<CommandFields&>(command) = CommandRecord::fromArgs(args);
    command.version = args.version;
    uint32_t nulls = 0;
    uint32_t bit = 1;
    for (const CommandField& field : commandFields()) {
        if (field.textSlot == nullptr) continue;
        if (field.heldBy(args.version) && args.*field.textSlot == nullptr) nulls |= bit;
        // Shifts for every text field, also one the version lacks, so a bit keeps its meaning
        // across versions: requestID, at index 9, is always 1 << 9 = 512.
        bit <<= 1;
    }
    if (nullTexts != nullptr) *nullTexts = nulls;
    return command;
}

ArgsBlock::ArgsBlock(HostCommand command) : record(std::move(command)) {
    // The version can still be read after the move above, since moving leaves an int as it was.
    args = *record.toArgs(command.version);
    for (const CommandField& field : commandFields()) {
        // Fields the version holds keep the command's values; only the others are overwritten.
        if (field.heldBy(command.version)) continue;
        if (field.textSlot != nullptr) {
            args.*field.textSlot = kNotInThisVersion;
        } else {
            args.*field.flagSlot = 1;
        }
    }
}

// GoogleTest finds this by its name and argument type when it prints a HostCommand in a failed
// assertion.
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
