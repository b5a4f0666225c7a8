// CommandRecord: the in-memory command every component works with, and its
// conversions from and to the flat CommandArgs block that crosses the host
// boundary. A value type; not shared between threads.
#pragma once

#include <memory>
#include <string>

#include "trellis/trellis_host.h"

namespace trellis {

struct CommandRecord {
    std::u16string targetType = u"Invalid";
    std::u16string targetID;
    std::u16string targetVersion;
    std::u16string targetInstanceID;
    std::u16string sourceID;
    std::u16string sourceVersion;
    std::u16string sourceInstanceID;
    std::u16string requestID;
    std::u16string message;
    std::u16string xmlData;
    bool isAsync = false;
    bool enableLog = true;
    bool mainThread = false;
    bool routedDelivery = false;
    bool externalOrigin = false;
    bool reservedFlag = false;

    CommandRecord();
    // Copies the texts and flags; the copy gets its own zero-filled block.
    CommandRecord(const CommandRecord& other);
    CommandRecord& operator=(const CommandRecord& other);
    CommandRecord(CommandRecord&&) noexcept = default;
    CommandRecord& operator=(CommandRecord&&) noexcept = default;
    ~CommandRecord() = default;

    // Reads a block of version 1, 2 or 3. The nine version-1 text pointers
    // must be non-null; fields beyond the block's version keep their
    // defaults (empty texts, false flags).
    static CommandRecord fromArgs(const CommandArgs& args);

    // Fills this record's own block (version 3) and returns it. Its text
    // pointers stay valid while the record lives and is not changed.
    CommandArgs* toArgs();

private:
    std::unique_ptr<CommandArgs> argsBlock;
};

bool operator==(const CommandRecord& a, const CommandRecord& b);

}  // namespace trellis
