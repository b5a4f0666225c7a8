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

std::array<const char16_t**, 10> textPointers(CommandArgs& args) {
    return {
#define TRELLIS_TEXT_POINTER(name, since, fresh) &args.name,
        TRELLIS_COMMAND_TEXT_FIELDS(TRELLIS_TEXT_POINTER)
#undef TRELLIS_TEXT_POINTER
    };
}

HostCommand readCommandArgs(const CommandArgs& args, uint32_t* nullTexts) {
    uint32_t nulls = 0;
    int bit = 0;
    HostCommand command;
    command.version = args.version;
#define TRELLIS_READ_TEXT(name, since, fresh)           \
    if (TRELLIS_COMMAND_HOLDS(args.version, since))     \
        command.name = readText(args.name, bit, nulls); \
    ++bit;
    TRELLIS_COMMAND_TEXT_FIELDS(TRELLIS_READ_TEXT)
#undef TRELLIS_READ_TEXT
#define TRELLIS_READ_FLAG(name, since, fresh) \
    if (TRELLIS_COMMAND_HOLDS(args.version, since)) command.name = args.name != 0;
    TRELLIS_COMMAND_FLAG_FIELDS(TRELLIS_READ_FLAG)
#undef TRELLIS_READ_FLAG
    if (nullTexts != nullptr) *nullTexts = nulls;
    return command;
}

ArgsBlock::ArgsBlock(HostCommand command) : texts(std::move(command)) {
    args.version = texts.version;
#define TRELLIS_WRITE_TEXT(name, since, fresh) \
    args.name =                                \
        TRELLIS_COMMAND_HOLDS(texts.version, since) ? texts.name.c_str() : kNotInThisVersion;
    TRELLIS_COMMAND_TEXT_FIELDS(TRELLIS_WRITE_TEXT)
#undef TRELLIS_WRITE_TEXT
#define TRELLIS_WRITE_FLAG(name, since, fresh) \
    args.name = TRELLIS_COMMAND_HOLDS(texts.version, since) ? (texts.name ? 1 : 0) : 1;
    TRELLIS_COMMAND_FLAG_FIELDS(TRELLIS_WRITE_FLAG)
#undef TRELLIS_WRITE_FLAG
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
