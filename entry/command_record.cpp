// CommandRecord's field table and its block conversions, field by field from
// the host ABI's list.
#include "entry/command_record.h"

#include <utility>

namespace trellis {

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
    if (this != &other) {
        CommandFields::operator=(other);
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

bool CommandRecord::hasRequiredTexts(const CommandArgs& args) {
    for (const CommandField& field : commandFields()) {
        if (field.text != nullptr && field.since == 1 && args.*field.textSlot == nullptr)
            return false;
    }
    return true;
}

CommandRecord CommandRecord::fromArgs(const CommandArgs& args) {
    CommandRecord record;
    for (const CommandField& field : commandFields()) {
        if (!field.heldBy(args.version)) continue;
        if (field.text != nullptr) {
            const char16_t* text = args.*field.textSlot;
            if (text != nullptr) {
                record.*field.text = text;
            } else {
                (record.*field.text).clear();
            }
        } else {
            record.*field.flag = args.*field.flagSlot != 0;
        }
    }
    return record;
}

CommandArgs* CommandRecord::toArgs(int32_t version) {
    CommandArgs& block = argsBlock;
    block = CommandArgs{};
    block.version = version;
    for (const CommandField& field : commandFields()) {
        if (!field.heldBy(version)) continue;
        if (field.text != nullptr) {
            block.*field.textSlot = (this->*field.text).c_str();
        } else {
            block.*field.flagSlot = this->*field.flag ? 1 : 0;
        }
    }
    return &block;
}

}  // namespace trellis
