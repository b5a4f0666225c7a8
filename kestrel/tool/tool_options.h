// The command line of the `kestrel` tool: which command, as which
// application, with which arguments. Parsing only; no bus access. Value
// types, one thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrel::tool {

inline constexpr const char* kUsage =
    "usage: kestrel [--app-id ID] [--app-version V] [--verbose] COMMAND [ARGS]\n"
    "       kestrel --help | --version\n"
    "  --app-id ID        the application id to join the bus as (default vtsc.kestrel.tool)\n"
    "  --app-version V    the version sent with its messages (KESTREL_APP_VERSION)\n"
    "  --verbose          print the messaging library's log records below WARN too\n"
    "  --version          print kestrel's version and exit\n"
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
    "  launch [--focus] APP [COMMAND-LINE]\n"
    "\n"
    "Watching the bus (no bus name claimed):\n"
    "  monitor [--count N] [--timeout SEC]\n"
    "      print one line per Deliver, Forward, Broadcast and Activate on the bus,\n"
    "      with the application ids of sender and receiver\n"
    "  who\n"
    "      list the participants: application id, process id, role, bus name\n"
    "\n"
    "Exit status:\n"
    "  0  yes: installed, running, a path or process id found, launched, sent,\n"
    "     registered, the feature is implemented; or the command ran\n"
    "  1  no: not installed, not running, no path, pid 0, not launched, not\n"
    "     sent, the feature answer is \"failure\"\n"
    "  2  bad usage\n"
    "  3  no answer: the bus cannot be joined or watched, or no feature answer\n"
    "     came in time\n";

struct Options {
    std::string appID = "vtsc.kestrel.tool";
    std::string appVersion;
    bool appVersionGiven = false;
    bool verbose = false;
    bool showVersion = false;  // --version: print the program's version
    std::string command;

    // Messaging.
    std::optional<std::string> to;  // nullopt: the service
    bool broadcast = false;
    bool raw = false;
    bool skipForward = false;
    long repeat = 1;
    std::vector<std::string> registerTypes;
    bool answerFeatures = false;
    long count = 0;         // 0: no limit
    double timeoutSec = 0;  // 0: no limit (feature: 5 s)
    bool commands = false;
    std::string requestID = "1";

    // Positional arguments after the command.
    std::vector<std::string> arguments;

    bool focus = false;
};

// Exit statuses (kUsage lists them).
inline constexpr int kExitYes = 0;
inline constexpr int kExitNo = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoAnswer = 3;

// The options, or an error text for the user; warnings for the user either
// way (an old form that still works).
struct ParseResult {
    std::optional<Options> options;
    std::string error;
    std::vector<std::string> warnings;
};

ParseResult parseOptions(const std::vector<std::string>& arguments);

// Parses one line read with --commands: the command and its arguments (split
// by the launch command-line rules), applied over `base`.
ParseResult parseCommandLine(const std::string& line, const Options& base);

}  // namespace kestrel::tool
