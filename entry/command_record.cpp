// CommandRecord's copies and block conversions, field by field from the
// host ABI's list.
#include "entry/command_record.h"

#include <utility>

namespace trellis {
namespace {

std::u16string textOrEmpty(const char16_t* text) {
    return text != nullptr ? std::u16string(text) : std::u16string();
}

}  // namespace

CommandRecord::CommandRecord(const CommandRecord& other)
    :
#define TRELLIS_COPY_FIELD(name, since, fresh) name(other.name),
      TRELLIS_COMMAND_TEXT_FIELDS(TRELLIS_COPY_FIELD)
          TRELLIS_COMMAND_FLAG_FIELDS(TRELLIS_COPY_FIELD)
#undef TRELLIS_COPY_FIELD
              argsBlock{} {
}

CommandRecord::CommandRecord(CommandRecord&& other) noexcept
    :
#define TRELLIS_MOVE_FIELD(name, since, fresh) name(std::move(other.name)),
      TRELLIS_COMMAND_TEXT_FIELDS(TRELLIS_MOVE_FIELD)
          TRELLIS_COMMAND_FLAG_FIELDS(TRELLIS_MOVE_FIELD)
#undef TRELLIS_MOVE_FIELD
              argsBlock{} {
}

CommandRecord& CommandRecord::operator=(const CommandRecord& other) {
    if (this != &other) {
        CommandRecord copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CommandRecord& CommandRecord::operator=(CommandRecord&& other) noexcept {
    if (this == &other) return *this;
#define TRELLIS_MOVE_ASSIGN_FIELD(name, since, fresh) name = std::move(other.name);
    TRELLIS_COMMAND_TEXT_FIELDS(TRELLIS_MOVE_ASSIGN_FIELD)
    TRELLIS_COMMAND_FLAG_FIELDS(TRELLIS_MOVE_ASSIGN_FIELD)
#undef TRELLIS_MOVE_ASSIGN_FIELD
    argsBlock = CommandArgs{};
    return *this;
}

bool CommandRecord::hasRequiredTexts(const CommandArgs& args) {
#define TRELLIS_REQUIRED_TEXT(name, since, fresh) \
    if ((since) == 1 && args.name == nullptr) return false;
    TRELLIS_COMMAND_TEXT_FIELDS(TRELLIS_REQUIRED_TEXT)
#undef TRELLIS_REQUIRED_TEXT
    return true;
}

CommandRecord CommandRecord::fromArgs(const CommandArgs& args) {
    CommandRecord record;
#define TRELLIS_READ_TEXT(name, since, fresh) \
    if (TRELLIS_COMMAND_HOLDS(args.version, since)) record.name = textOrEmpty(args.name);
    TRELLIS_COMMAND_TEXT_FIELDS(TRELLIS_READ_TEXT)
#undef TRELLIS_READ_TEXT
#define TRELLIS_READ_FLAG(name, since, fresh) \
    if (TRELLIS_COMMAND_HOLDS(args.version, since)) record.name = args.name != 0;
    TRELLIS_COMMAND_FLAG_FIELDS(TRELLIS_READ_FLAG)
#undef TRELLIS_READ_FLAG
    return record;
}

CommandArgs* CommandRecord::toArgs() {
    CommandArgs& block = argsBlock;
    block = CommandArgs{};
    block.version = 3;
#define TRELLIS_WRITE_TEXT(name, since, fresh) block.name = name.c_str();
    TRELLIS_COMMAND_TEXT_FIELDS(TRELLIS_WRITE_TEXT)
#undef TRELLIS_WRITE_TEXT
#define TRELLIS_WRITE_FLAG(name, since, fresh) block.name = name ? 1 : 0;
    TRELLIS_COMMAND_FLAG_FIELDS(TRELLIS_WRITE_FLAG)
#undef TRELLIS_WRITE_FLAG
    return &block;
}

bool operator==(const CommandRecord& a, const CommandRecord& b) {
#define TRELLIS_SAME_FIELD(name, since, fresh) a.name == b.name&&
    return TRELLIS_COMMAND_TEXT_FIELDS(TRELLIS_SAME_FIELD)
        TRELLIS_COMMAND_FLAG_FIELDS(TRELLIS_SAME_FIELD) true;
#undef TRELLIS_SAME_FIELD
}

}  // namespace trellis
