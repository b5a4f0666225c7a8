// CommandRecord: the one command type of Trellis, its hosts and its tests: the
// command's sixteen fields in memory, and the one conversion from and to the
// flat CommandArgs block that crosses the host boundary. The field list is the
// host ABI's (TRELLIS_COMMAND_TEXT_FIELDS, TRELLIS_COMMAND_FLAG_FIELDS),
// expanded here and in command_record.cpp only; code that handles each field
// in turn (a host's script reader, a test's printer) walks commandFields().
// Value types; not shared between threads.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "trellis/trellis_host.h"

namespace trellis {

// The command's ten texts and six flags, named and defaulted as the host
// ABI lists them: targetType "Invalid", enableLog true, every other text
// empty and flag false.
struct CommandFields {
#define TRELLIS_RECORD_TEXT(name, since, fresh) std::u16string name = u"" fresh;
    TRELLIS_COMMAND_TEXT_FIELDS(TRELLIS_RECORD_TEXT)
#undef TRELLIS_RECORD_TEXT
#define TRELLIS_RECORD_FLAG(name, since, fresh) bool name = fresh;
    TRELLIS_COMMAND_FLAG_FIELDS(TRELLIS_RECORD_FLAG)
#undef TRELLIS_RECORD_FLAG

    friend bool operator==(const CommandFields&, const CommandFields&) = default;
};

// One field as the ABI lists it: its name, the first block layout that
// holds it, and where it lives in a record and in a block. Exactly one of
// the text and flag pairs is set.
struct CommandField {
    const char* name;
    int32_t since;
    std::u16string CommandFields::*text;
    const char16_t* CommandArgs::*textSlot;
    bool CommandFields::*flag;
    uint8_t CommandArgs::*flagSlot;

    // Whether a block of layout `version` holds this field.
    bool heldBy(int32_t version) const { return TRELLIS_COMMAND_HOLDS(version, since); }
};

// The sixteen fields in CommandArgs order: the ten texts, then the six flags.
const std::array<CommandField, 16>& commandFields();

struct CommandRecord : CommandFields {
    CommandRecord() = default;
    // Copies or moves the texts and flags; the block is never carried over:
    // the record copied or moved into keeps a zero-filled one of its own.
    CommandRecord(const CommandRecord& other) : CommandFields(other) {}
    CommandRecord(CommandRecord&& other) noexcept : CommandFields(std::move(other)) {}
    CommandRecord& operator=(const CommandRecord& other);
    CommandRecord& operator=(CommandRecord&& other) noexcept;
    ~CommandRecord() = default;
    // A record of these fields.
    explicit CommandRecord(CommandFields fields) : CommandFields(std::move(fields)) {}

    // Whether the block's nine version-1 text pointers (targetType to
    // xmlData) are all non-null, as processMessage needs; requestID may be
    // null.
    static bool hasRequiredTexts(const CommandArgs& args);

    // Reads a block of version 1, 2 or 3. A null text reads as empty; fields
    // beyond the block's version keep their defaults (empty texts, false
    // flags).
    static CommandRecord fromArgs(const CommandArgs& args);

    // Fills this record's own block and returns it: layout `version` (1 to
    // 3; Trellis always writes 3), whose fields a later layout adds stay null
    // and 0, as a host built for that layout leaves them. Its text pointers
    // stay valid while the record lives and is not changed.
    CommandArgs* toArgs(int32_t version = 3);

private:
    // Part of the record, so that a record costs no allocation of its own.
    CommandArgs argsBlock{};
};

}  // namespace trellis
