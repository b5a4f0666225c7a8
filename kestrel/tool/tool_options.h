// The command line of the `kestrel` tool: which command, as which
// application, with which arguments. Parsing only, with getopt_long (global
// options before the command word, each command's own after it); no bus
// access. getopt_long keeps its state in libc: one thread parses.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrel {

inline constexpr const char* kUsage =
    "usage: kestrel [-v] [--app-id ID] [--app-version V] COMMAND [OPTIONS] [ARGS]\n"
    "       kestrel -h | --help | --version\n"
    "  --app-id ID        the application id to join the bus as (default vtsc.kestrel.tool)\n"
    "  --app-version V    the version sent with its messages (sets KESTREL_APP_VERSION)\n"
    "  -v, --verbose      also print the messaging library's log records below WARN\n"
    "                     (without it, only WARN, ERROR and FATAL reach standard error)\n"
    "  --version          print kestrel's version and exit\n"
    "  -h, --help         print this help and exit (after a command too)\n"
    "A long option's value is the next word or follows \"=\"; short options bundle\n"
    "(-jc5); \"--\" ends the options.\n"
    "\n"
    "Messaging (joins the bus as ID, default vtsc.kestrel.tool):\n"
    "  listen [--register TYPE]... [--to PEER | -b] [--answer-features] [-c N] [-t SEC]\n"
    "         [--commands] [-j]\n"
    "      print every message that arrives, one line each; --register asks PEER\n"
    "      to route TYPE here first; --answer-features answers feature\n"
    "      requests itself (every feature fails); -c, --count N and -t, --timeout SEC\n"
    "      end it; --commands reads further commands (send, register, unregister,\n"
    "      feature, the queries, who, routes, explain, quit) from standard input;\n"
    "      -j, --json prints one JSON object a line\n"
    "  send [--to PEER | -b, --broadcast] [-r, --raw] [--skip-forward] [--repeat N] TYPE [PAYLOAD]\n"
    "      send kestrel.SuiteMessage.TYPE (TYPE as is with --raw)\n"
    "  register [--to PEER | -b] TYPE...    ask for TYPE to be routed to ID\n"
    "  unregister [--to PEER | -b] TYPE...  ask for TYPE no longer to be routed to ID\n"
    "  feature [--to PEER | -b] [--request-id R] [-t, --timeout SEC] FEATURE\n"
    "      ask whether FEATURE is implemented and print the answer (waits 5 s)\n"
    "PEER defaults to the service ($KESTREL_SERVICE_APP_ID, else vtsc.trellis.service);\n"
    "-b, --broadcast sends to every participant instead.\n"
    "\n"
    "Application queries (no bus name claimed; -j, --json prints a JSON object):\n"
    "  installed [-j] APP | running [-j] APP | path [-j] APP | pid [-j] APP\n"
    "  launch [-f, --focus] [-j] APP [COMMAND-LINE]\n"
    "\n"
    "Watching the bus (no bus name claimed):\n"
    "  monitor [-c N] [-t SEC] [-j] [--time=iso|relative|none] [--from ID]... [--to ID]...\n"
    "          [-k, --kind deliver,broadcast,forward,activate] [MATCH]...\n"
    "      print one line per Deliver, Forward, Broadcast and Activate on the bus,\n"
    "      with a time stamp and the application ids of sender and receiver; MATCH\n"
    "      keeps the messages whose type is MATCH or matches it as a glob (*, ?, [])\n"
    "  who [-j]\n"
    "      list the participants: application id, process id, role, bus name\n"
    "  routes [--to PEER] [-j] [TYPE]\n"
    "      print the route tables of the Trellis instance PEER (all, or of TYPE)\n"
    "  explain [--to PEER] TYPE\n"
    "      say where a message of TYPE sent by this tool to PEER would go, and why\n"
    "\n"
    "Exit status:\n"
    "  0  yes: installed, running, a path or process id found, launched, sent,\n"
    "     registered, the feature is implemented, routes listed, the message would\n"
    "     be taken; or the command ran\n"
    "  1  no: not installed, not running, no path, pid 0, not launched, not\n"
    "     sent, the feature answer is \"failure\", no routes, nobody would take it\n"
    "  2  bad usage\n"
    "  3  no answer: the bus cannot be joined or watched, nobody could be asked,\n"
    "     the peer refused to answer, or no feature answer came in time\n";

enum class TimeFormat { Iso, Relative, None };

// The kinds of traffic `monitor --kind` selects, as bits.
inline constexpr unsigned kKindDeliver = 1;
inline constexpr unsigned kKindBroadcast = 2;
inline constexpr unsigned kKindForward = 4;
inline constexpr unsigned kKindActivate = 8;
inline constexpr unsigned kAllKinds = 15;

struct Options {
    std::string appID = "vtsc.kestrel.tool";
    std::string appVersion;
    bool appVersionGiven = false;
    bool verbose = false;
    bool showVersion = false;  // --version: print the program's version
    bool showHelp = false;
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

    // Output and the monitor's filters.
    bool json = false;
    TimeFormat timeFormat = TimeFormat::Iso;
    std::vector<std::string> fromIDs;  // monitor --from: any of these
    std::vector<std::string> toIDs;    // monitor --to: any of these
    unsigned kinds = kAllKinds;

    // Positional arguments after the command (monitor: the MATCH patterns).
    std::vector<std::string> arguments;

    bool focus = false;
};

// Exit statuses (kUsage lists them).
inline constexpr int kExitYes = 0;
inline constexpr int kExitNo = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoAnswer = 3;

// The options, or an error for the user: one line naming the option or the
// word, in getopt's wording ("unrecognized option '--loud'"); warnings for
// the user either way (an old form that still works).
struct ParseResult {
    std::optional<Options> options;
    std::string error;
    std::vector<std::string> warnings;
};

// The program's arguments after its name.
ParseResult parseOptions(const std::vector<std::string>& arguments);

// Parses one line read with --commands: the command and its arguments (split
// by the launch command-line rules), applied over `base`, whose identity and
// output form (--json) it keeps. "quit" is a command only here.
ParseResult parseCommandLine(const std::string& line, const Options& base);

}  // namespace kestrel
