// The lines trellis-host reads: a command in the short syntax or as a
// command envelope, a pause, the end; and the CommandArgs block built from a
// command. The syntax is in kUsage (host_options.h). Value types, one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "trellis/trellis_host.h"

namespace host {

// One command: the ABI's sixteen fields with UTF-8 texts, defaults as a
// fresh command has them.
struct ScriptCommand {
#define TRELLIS_SCRIPT_TEXT(name, since, fresh) std::string name = fresh;
    TRELLIS_COMMAND_TEXT_FIELDS(TRELLIS_SCRIPT_TEXT)
#undef TRELLIS_SCRIPT_TEXT
#define TRELLIS_SCRIPT_FLAG(name, since, fresh) bool name = fresh;
    TRELLIS_COMMAND_FLAG_FIELDS(TRELLIS_SCRIPT_FLAG)
#undef TRELLIS_SCRIPT_FLAG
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

// A CommandArgs block over its own UTF-16 copies of a command's texts.
class CommandBlock {
public:
    explicit CommandBlock(const ScriptCommand& command);
    CommandBlock(const CommandBlock&) = delete;
    CommandBlock& operator=(const CommandBlock&) = delete;

    CommandArgs* args() { return &block; }

private:
    // The UTF-16 copies that the block's text pointers point into.
    struct Texts {
#define TRELLIS_BLOCK_TEXT(name, since, fresh) std::u16string name;
        TRELLIS_COMMAND_TEXT_FIELDS(TRELLIS_BLOCK_TEXT)
#undef TRELLIS_BLOCK_TEXT
    };
    Texts texts;
    CommandArgs block{};
};

}  // namespace host
