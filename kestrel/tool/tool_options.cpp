// Parsing the kestrel tool's options.
#include "kestrel/tool/tool_options.h"

#include <cerrno>
#include <cstdlib>
#include <set>

#include "util/command_line.h"

namespace kestrel::tool {
namespace {

const std::set<std::string> kCommands{"listen",    "send",    "register", "unregister", "feature",
                                      "installed", "running", "path",     "pid",        "launch",
                                      "monitor",   "who",     "quit"};

bool parseLong(const std::string& text, long& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < 0) return false;
    out = value;
    return true;
}

bool parseSeconds(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !(value >= 0)) return false;
    out = value;
    return true;
}

// Positional-argument counts each command accepts.
bool argumentCountFits(const Options& options, std::string& error) {
    const std::size_t n = options.arguments.size();
    const std::string& c = options.command;
    bool fits = true;
    if (c == "listen" || c == "quit" || c == "monitor" || c == "who") fits = n == 0;
    if (c == "send") fits = n == 1 || n == 2;
    if (c == "register" || c == "unregister") fits = n >= 1;
    if (c == "feature") fits = n == 1;
    if (c == "installed" || c == "running" || c == "path" || c == "pid") fits = n == 1;
    if (c == "launch") fits = n == 1 || n == 2;
    if (!fits) error = "wrong number of arguments for " + c;
    return fits;
}

ParseResult parseFrom(const std::vector<std::string>& args, Options options,
                      bool commandLevelOnly) {
    ParseResult result;
    std::size_t i = 0;
    auto value = [&](const std::string& flag, std::string& out) {
        if (i + 1 >= args.size()) {
            result.error = flag + " needs a value";
            return false;
        }
        out = args[++i];
        return true;
    };
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string text;
        if (options.command.empty() && !commandLevelOnly) {
            if (arg == "--app-id") {
                if (!value(arg, options.appID)) return result;
                continue;
            }
            if (arg == "--app-version") {
                if (!value(arg, options.appVersion)) return result;
                options.appVersionGiven = true;
                continue;
            }
            if (arg == "--version") {
                // The old form "--version V" set the message version; a
                // value that is no command or option still does, with a warning.
                const bool oldForm = i + 1 < args.size() && !args[i + 1].empty() &&
                                     args[i + 1][0] != '-' && kCommands.count(args[i + 1]) == 0;
                if (!oldForm) {
                    options.showVersion = true;
                    continue;
                }
                options.appVersion = args[++i];
                options.appVersionGiven = true;
                result.warnings.push_back(
                    "--version V is the old spelling of --app-version V; use --app-version " +
                    options.appVersion);
                continue;
            }
            if (arg == "--verbose") {
                options.verbose = true;
                continue;
            }
        }
        if (options.command.empty()) {
            if (kCommands.count(arg) == 0) {
                result.error = "unknown command or option: " + arg;
                return result;
            }
            options.command = arg;
            continue;
        }
        if (arg == "--to") {
            if (!value(arg, text)) return result;
            options.to = text;
        } else if (arg == "--broadcast") {
            options.broadcast = true;
        } else if (arg == "--raw") {
            options.raw = true;
        } else if (arg == "--skip-forward") {
            options.skipForward = true;
        } else if (arg == "--focus") {
            options.focus = true;
        } else if (arg == "--commands") {
            options.commands = true;
        } else if (arg == "--answer-features") {
            options.answerFeatures = true;
        } else if (arg == "--register") {
            if (!value(arg, text)) return result;
            options.registerTypes.push_back(text);
        } else if (arg == "--request-id") {
            if (!value(arg, options.requestID)) return result;
        } else if (arg == "--repeat" || arg == "--count") {
            long number = 0;
            if (!value(arg, text)) return result;
            if (!parseLong(text, number)) {
                result.error = arg + " needs a whole number, not " + text;
                return result;
            }
            (arg == "--repeat" ? options.repeat : options.count) = number;
        } else if (arg == "--timeout") {
            if (!value(arg, text)) return result;
            if (!parseSeconds(text, options.timeoutSec)) {
                result.error = "--timeout needs a number of seconds, not " + text;
                return result;
            }
        } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            result.error = "unknown option: " + arg;
            return result;
        } else {
            options.arguments.push_back(arg);
        }
    }
    if (options.command.empty() && options.showVersion) {
        result.options = options;
        return result;
    }
    if (options.command.empty()) {
        result.error = "no command given";
        return result;
    }
    if (!argumentCountFits(options, result.error)) return result;
    result.options = options;
    return result;
}

}  // namespace

ParseResult parseOptions(const std::vector<std::string>& arguments) {
    return parseFrom(arguments, Options(), false);
}

ParseResult parseCommandLine(const std::string& line, const Options& base) {
    const auto words = trellis::splitCommandLine(line);
    if (!words) return {std::nullopt, "unterminated quote or escape", {}};
    Options options;
    options.appID = base.appID;
    options.appVersion = base.appVersion;
    options.verbose = base.verbose;
    return parseFrom(*words, options, true);
}

}  // namespace kestrel::tool
