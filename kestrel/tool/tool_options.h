// The command line of the `kestrel` tool: which command, as which
// application, with which arguments. Parsing only; no bus access. Value
// types, one thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrel::tool {

inline constexpr const char* kUsage =
    "usage: kestrel [--app-id ID] [--version V] [--verbose] COMMAND [ARGS]\n"
    "\n"
    "Messaging (joins the bus as ID, default vtsc.kestrel.tool):\n"
    "  listen [--register TYPE]... [--answer-features] [--count N] [--timeout SEC] [--commands]\n"
    "      print every message that arrives, one line each; --register asks the\n"
    "      service to route TYPE here first; --answer-features answers feature\n"
    "      requests itself (every feature fails); --commands reads further\n"
    "      commands (send, register, unregister, feature, quit) from stdin\n"
    "  send [--to PEER | --broadcast] [--raw] [--skip-forward] [--repeat N] TYPE [PAYLOAD]\n"
    "      send kestrel.SuiteMessage.TYPE (TYPE as is with --raw)\n"
    "  register [--to PEER] TYPE...      ask for TYPE to be routed to ID\n"
    "  unregister [--to PEER] TYPE...\n"
    "  feature [--to PEER] [--request-id R] [--timeout SEC] FEATURE\n"
    "      ask whether FEATURE is implemented and print the answer\n"
    "PEER defaults to the service ($KESTREL_SERVICE_APP_ID, else vtsc.trellis.service).\n"
    "\n"
    "Application queries (no bus name claimed):\n"
    "  installed APP | running APP | path APP | pid APP\n"
    "  launch [--focus] APP [COMMAND-LINE]\n";

struct Options {
    std::string appID = "vtsc.kestrel.tool";
    std::string version;
    bool versionGiven = false;
    bool verbose = false;
    std::string command;

    // Messaging.
    std::optional<std::string> to;  // nullopt: the service
    bool broadcast = false;
    bool raw = false;
    bool skipForward = false;
    long repeat = 1;
    std::vector<std::string> registerTypes;
    bool answerFeatures = false;
    long count = 0;          // 0: no limit
    double timeoutSec = 0;   // 0: no limit (feature: 5 s)
    bool commands = false;
    std::string requestID = "1";

    // Positional arguments after the command.
    std::vector<std::string> arguments;

    bool focus = false;
};

// The options, or an error text for the user.
struct ParseResult {
    std::optional<Options> options;
    std::string error;
};

ParseResult parseOptions(const std::vector<std::string>& arguments);

// Parses one line read with --commands: the command and its arguments (split
// by the launch command-line rules), applied over `base`.
ParseResult parseCommandLine(const std::string& line, const Options& base);

}  // namespace kestrel::tool
