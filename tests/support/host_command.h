// HostCommand: a command as the test host sees it, and ArgsBlock, the flat
// CommandArgs block a host builds from one to hand to processMessage. Also
// the host's reading of a block that Trellis sends. Value types; one thread.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "entry/command_record.h"
#include "trellis/trellis_host.h"

namespace trellis::test {

// A command as a host writes it: the command's fields (the defaults of a
// fresh command: "Invalid" target, logging on) and `version`, the block
// layout the host writes (1, 2 or 3).
struct HostCommand : CommandFields {
    int32_t version = 3;

    friend bool operator==(const HostCommand&, const HostCommand&) = default;
};

// Bit i of a null-text mask: the i-th text pointer of the block was null, in
// block order targetType (0) … xmlData (8), then requestID (9).
enum : uint32_t { kNullRequestID = 1u << 9 };

// The block's ten text pointers in block order, targetType (0) … xmlData (8),
// then requestID (9), for a test that nulls one of them.
std::array<const char16_t**, 10> textPointers(CommandArgs& args);

// The host's reading of a block: all texts and flags of the block's version
// (a later version's fields stay at their defaults, a null text reads as
// empty and sets its bit in *nullTexts when given).
HostCommand readCommandArgs(const CommandArgs& args, uint32_t* nullTexts = nullptr);

// A CommandArgs block over its own copy of a command. The fields that the
// command's version lacks hold visible values (requestID "not-in-this-version",
// flags 1) that a reader honouring the version never takes. block() may be
// changed, for example to null one of its pointers.
class ArgsBlock {
public:
    explicit ArgsBlock(HostCommand command);
    ArgsBlock(const ArgsBlock&) = delete;
    ArgsBlock& operator=(const ArgsBlock&) = delete;

    CommandArgs& block() { return args; }

private:
    CommandRecord record;
    CommandArgs args{};
};

// UTF-8 rendering for assertion messages.
void PrintTo(const HostCommand& command, std::ostream* out);

}  // namespace trellis::test
