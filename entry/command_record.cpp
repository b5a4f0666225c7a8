// CommandRecord's field table and its block conversions, field by field from
// the host ABI's list.
#include "entry/command_record.h"

#include <utility>

namespace trellis {

// Expands the shared field list into a lookup table and into straight-line code that carries a
// command between owned strings and the flat block. In both directions the version is tested field
// by field, so a slot that a layout lacks is neither read nor written. hasRequiredTexts is the
// check to make before a foreign block is read; toArgs lends out pointers into the record's own
// strings.
const std::array<CommandField, 16>& commandFields() {
    static const std::array<CommandField, 16> fields = {{
#define TRELLIS_TEXT_FIELD(name, since, fresh) \
    {#name, since, &CommandFields::name, &CommandArgs::name, nullptr, nullptr},
        TRELLIS_COMMAND_TEXT_FIELDS(TRELLIS_TEXT_FIELD)
#undef TRELLIS_TEXT_FIELD
#define TRELLIS_FLAG_FIELD(name, since, fresh) \
    {#name, since, nullptr, nullptr, &CommandFields::name, &CommandArgs::name},
            TRELLIS_COMMAND_FLAG_FIELDS(TRELLIS_FLAG_FIELD)
#undef TRELLIS_FLAG_FIELD
    }};
    return fields;
}

CommandRecord& CommandRecord::operator=(const CommandRecord& other) {
    // Self-assignment skips the reset too, so a block already filled by toArgs stays usable.
    if (this != &other) {
        CommandFields::operator=(other);
        // The old block may point into strings just replaced, so it is zeroed; a pointer kept from
        // an earlier toArgs then sees null texts.
        argsBlock = CommandArgs{};
    }
    return *this;
}

CommandRecord& CommandRecord::operator=(CommandRecord&& other) noexcept {
    if (this != &other) {
        CommandFields::operator=(std::move(other));
        argsBlock = CommandArgs{};
    }
    return *this;
}

// The conversions expand the field list directly rather than walk
// commandFields(): they run for every command and every copy sent to an
// applet, where the table's member pointers cost a third more.
bool CommandRecord::hasRequiredTexts(const CommandArgs& args) {
#define TRELLIS_REQUIRED_TEXT(name, since, fresh) \
    if ((since) == 1 && args.name == nullptr) return false;
    TRELLIS_COMMAND_TEXT_FIELDS(TRELLIS_REQUIRED_TEXT)
#undef TRELLIS_REQUIRED_TEXT
    return true;
}

CommandRecord CommandRecord::fromArgs(const CommandArgs& args) {
    CommandRecord record;
// A null text clears the field instead of skipping it: targetType starts as "Invalid" and would
// otherwise keep that word.
#define TRELLIS_READ_TEXT(name, since, fresh)         \
    if (TRELLIS_COMMAND_HOLDS(args.version, since)) { \
        if (args.name != nullptr) {                   \
            record.name = args.name;                  \
        } else {                                      \
            record.name.clear();                      \
        }                                             \
    }
    TRELLIS_COMMAND_TEXT_FIELDS(TRELLIS_READ_TEXT)
#undef TRELLIS_READ_TEXT
#define TRELLIS_READ_FLAG(name, since, fresh) \
    if (TRELLIS_COMMAND_HOLDS(args.version, since)) record.name = args.name != 0;
    TRELLIS_COMMAND_FLAG_FIELDS(TRELLIS_READ_FLAG)
#undef TRELLIS_READ_FLAG
    return record;
}

CommandArgs* CommandRecord::toArgs(int32_t version) {
    CommandArgs& block = argsBlock;
    // Starting from zeros matters on reuse: after toArgs(3), toArgs(1) must not leave the later
    // slots pointing at texts.
    block = CommandArgs{};
    block.version = version;
#define TRELLIS_WRITE_TEXT(name, since, fresh) \
    if (TRELLIS_COMMAND_HOLDS(version, since)) block.name = name.c_str();
    TRELLIS_COMMAND_TEXT_FIELDS(TRELLIS_WRITE_TEXT)
#undef TRELLIS_WRITE_TEXT
#define TRELLIS_WRITE_FLAG(name, since, fresh) \
    if (TRELLIS_COMMAND_HOLDS(version, since)) block.name = name ? 1 : 0;
    TRELLIS_COMMAND_FLAG_FIELDS(TRELLIS_WRITE_FLAG)
#undef TRELLIS_WRITE_FLAG
    return &block;
}

}  // namespace trellis
