// The lines trellis-host reads: a command in the short syntax or as a
// command envelope, a pause, the end; and the CommandArgs block built from a
// command. The syntax is in kUsage (host_options.h). Value types, one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "entry/command_record.h"
#include "trellis/trellis_host.h"

namespace trellis {

// One command: the command's fields (trellis::CommandFields, the library's
// own command type, with its defaults) and the block layout it is sent in.
struct ScriptCommand : trellis::CommandFields {
    int32_t version = 3;

    friend bool operator==(const ScriptCommand&, const ScriptCommand&) = default;
};

struct ScriptLine {
    enum class Kind { Empty, Command, Sleep, Quit, Error };
    Kind kind = Kind::Empty;
    ScriptCommand command;
    long sleepMs = 0;
    std::string error;
};

ScriptLine parseScriptLine(const std::string& line);

// A command envelope (a `command` element, found anywhere; the first wins):
// its child elements by name, xmlData as its first child's text or markup,
// isAsync/mainThread true only for "true", enableLog false only for "false".
// nullopt, with the reason in *error, when the text is not XML or has no
// `command` element.
std::optional<ScriptCommand> parseEnvelope(const std::string& xml, std::string* error);

// A CommandArgs block of the command's layout over its own copy of the
// command.
class CommandBlock {
public:
    explicit CommandBlock(const ScriptCommand& command)
        : record(command), block(record.toArgs(command.version)) {}
    CommandBlock(const CommandBlock&) = delete;
    CommandBlock& operator=(const CommandBlock&) = delete;

    CommandArgs* args() { return block; }

private:
    trellis::CommandRecord record;
    CommandArgs* block;
};

}  // namespace trellis
