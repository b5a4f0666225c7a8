// CommandRecord: the in-memory command every component works with, and its
// conversions from and to the flat CommandArgs block that crosses the host
// boundary. A value type; not shared between threads.
#pragma once

#include <string>

#include "trellis/trellis_host.h"

namespace trellis {

// The command's ten texts and six flags, named and defaulted as the host
// ABI lists them (TRELLIS_COMMAND_TEXT_FIELDS, TRELLIS_COMMAND_FLAG_FIELDS):
// targetType "Invalid", enableLog true, every other text empty and flag false.
struct CommandRecord {
#define TRELLIS_RECORD_TEXT(name, since, fresh) std::u16string name = u"" fresh;
    TRELLIS_COMMAND_TEXT_FIELDS(TRELLIS_RECORD_TEXT)
#undef TRELLIS_RECORD_TEXT
#define TRELLIS_RECORD_FLAG(name, since, fresh) bool name = fresh;
    TRELLIS_COMMAND_FLAG_FIELDS(TRELLIS_RECORD_FLAG)
#undef TRELLIS_RECORD_FLAG

    CommandRecord() = default;
    // Copies or moves the texts and flags; the block is never carried over:
    // the record copied or moved into keeps a zero-filled one of its own.
    CommandRecord(const CommandRecord& other);
    CommandRecord& operator=(const CommandRecord& other);
    CommandRecord(CommandRecord&& other) noexcept;
    CommandRecord& operator=(CommandRecord&& other) noexcept;
    ~CommandRecord() = default;

    // Whether the block's nine version-1 text pointers (targetType to
    // xmlData) are all non-null, as fromArgs needs; requestID may be null.
    static bool hasRequiredTexts(const CommandArgs& args);

    // Reads a block of version 1, 2 or 3. The nine version-1 text pointers
    // must be non-null; fields beyond the block's version keep their
    // defaults (empty texts, false flags).
    static CommandRecord fromArgs(const CommandArgs& args);

    // Fills this record's own block (version 3) and returns it. Its text
    // pointers stay valid while the record lives and is not changed.
    CommandArgs* toArgs();

private:
    // Part of the record, so that a record costs no allocation of its own.
    CommandArgs argsBlock{};
};

bool operator==(const CommandRecord& a, const CommandRecord& b);

}  // namespace trellis
