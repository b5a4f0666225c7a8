// Parsing the kestrel tool's options with getopt_long: once for the options
// before the command word ("+": it stops there), once with the command's own
// table for the rest (GNU order: options and arguments may mix, "--" ends
// the options). getopt_long's own messages are off; the errors are built here
// in its wording, so that a caller gets them as text.
#include "kestrel/tool/tool_options.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "util/command_line.h"

namespace kestrel {
namespace {

// Option ids: a short option's letter, or a number past every character.
enum OptionId : int {
    kHelp = 'h',
    kVerbose = 'v',
    kCount = 'c',
    kTimeout = 't',
    kJson = 'j',
    kBroadcast = 'b',
    kRaw = 'r',
    kFocus = 'f',
    kKind = 'k',
    kAppID = 256,
    kAppVersion,
    kVersion,
    kTo,
    kFrom,
    kTime,
    kSkipForward,
    kRepeat,
    kRegister,
    kAnswerFeatures,
    kCommands,
    kRequestID,
};

struct OptionForm {
    const char* name;
    int hasArgument;
    OptionId id;
};

constexpr OptionForm kAllOptions[] = {
    {"help", no_argument, kHelp},
    {"verbose", no_argument, kVerbose},
    {"app-id", required_argument, kAppID},
    {"app-version", required_argument, kAppVersion},
    {"version", no_argument, kVersion},
    {"to", required_argument, kTo},
    {"from", required_argument, kFrom},
    {"kind", required_argument, kKind},
    {"time", required_argument, kTime},
    {"json", no_argument, kJson},
    {"count", required_argument, kCount},
    {"timeout", required_argument, kTimeout},
    {"broadcast", no_argument, kBroadcast},
    {"raw", no_argument, kRaw},
    {"skip-forward", no_argument, kSkipForward},
    {"repeat", required_argument, kRepeat},
    {"register", required_argument, kRegister},
    {"answer-features", no_argument, kAnswerFeatures},
    {"commands", no_argument, kCommands},
    {"request-id", required_argument, kRequestID},
    {"focus", no_argument, kFocus},
};

constexpr std::size_t kUnlimited = static_cast<std::size_t>(-1);

struct CommandForm {
    const char* name;
    std::vector<OptionId> options;
    std::size_t minArguments;
    std::size_t maxArguments;
};

const std::vector<OptionId> kGlobalOptions{kHelp, kVerbose, kAppID, kAppVersion, kVersion};

const std::vector<CommandForm>& commandForms() {
    static const std::vector<CommandForm> forms{
        // --to and --broadcast name the peer of what the command sends
        // (listen: its registrations).
        {"listen",
         {kHelp, kRegister, kAnswerFeatures, kCount, kTimeout, kCommands, kJson, kTo, kBroadcast},
         0,
         0},
        {"send", {kHelp, kTo, kBroadcast, kRaw, kSkipForward, kRepeat}, 1, 2},
        {"register", {kHelp, kTo, kBroadcast}, 1, kUnlimited},
        {"unregister", {kHelp, kTo, kBroadcast}, 1, kUnlimited},
        {"feature", {kHelp, kTo, kBroadcast, kRequestID, kTimeout}, 1, 1},
        {"installed", {kHelp, kJson}, 1, 1},
        {"running", {kHelp, kJson}, 1, 1},
        {"path", {kHelp, kJson}, 1, 1},
        {"pid", {kHelp, kJson}, 1, 1},
        {"launch", {kHelp, kFocus, kJson}, 1, 2},
        {"monitor", {kHelp, kCount, kTimeout, kJson, kTime, kFrom, kTo, kKind}, 0, kUnlimited},
        {"who", {kHelp, kJson}, 0, 0},
        {"routes", {kHelp, kTo, kJson}, 0, 1},
        {"explain", {kHelp, kTo}, 1, 1},
        {"quit", {kHelp}, 0, 0},
    };
    return forms;
}

const CommandForm* findCommand(const std::string& name, bool fromStdin) {
    if (name == "quit" && !fromStdin) return nullptr;
    for (const CommandForm& form : commandForms()) {
        if (name == form.name) return &form;
    }
    return nullptr;
}

const OptionForm& formOf(int id) {
    for (const OptionForm& form : kAllOptions) {
        if (form.id == id) return form;
    }
    return kAllOptions[0];
}

// getopt_long's tables for a set of options: the short-option string
// (leading ":" so that a missing value is told apart) and the long options.
struct GetoptTables {
    std::string shortOptions;
    std::vector<option> longOptions;
};

GetoptTables tablesFor(const std::vector<OptionId>& ids, bool stopAtFirstArgument) {
    GetoptTables tables;
    tables.shortOptions = stopAtFirstArgument ? "+:" : ":";
    for (const OptionId id : ids) {
        const OptionForm& form = formOf(id);
        if (id < 256) {
            tables.shortOptions.push_back(static_cast<char>(id));
            if (form.hasArgument == required_argument) tables.shortOptions.push_back(':');
        }
        tables.longOptions.push_back({form.name, form.hasArgument, nullptr, id});
    }
    tables.longOptions.push_back({nullptr, 0, nullptr, 0});
    return tables;
}

// The words as getopt_long wants them: argv[0] first, a null at the end.
// getopt_long permutes the pointers, never the texts.
class ArgumentVector {
public:
    ArgumentVector(const std::string& first, const std::vector<std::string>& rest) {
        words.push_back(first);
        words.insert(words.end(), rest.begin(), rest.end());
        for (std::string& word : words) pointers.push_back(word.data());
        pointers.push_back(nullptr);
    }
    int count() const { return static_cast<int>(words.size()); }
    char** data() { return pointers.data(); }
    std::string at(int index) const { return pointers[static_cast<std::size_t>(index)]; }

private:
    std::vector<std::string> words;
    std::vector<char*> pointers;
};

// The message for getopt_long's '?' or ':' answer, as GNU getopt words it.
// A known option's id in optopt means its long form erred (a short one never
// answers '?'); a missing value comes only at the end, in the last word.
std::string getoptError(int answer, const ArgumentVector& argv, const GetoptTables& tables) {
    const std::string word = optind > 0 && optind <= argv.count() ? argv.at(optind - 1) : "";
    bool known = false;
    for (const option& entry : tables.longOptions) known = known || entry.val == optopt;
    if (answer == ':') {
        if (optopt >= 256 || word.rfind("--", 0) == 0)
            return "option '--" + std::string(formOf(optopt).name) + "' requires an argument";
        return std::string("option requires an argument -- '") + static_cast<char>(optopt) + "'";
    }
    if (optopt != 0 && known)
        return "option '--" + std::string(formOf(optopt).name) + "' doesn't allow an argument";
    if (optopt != 0) return std::string("invalid option -- '") + static_cast<char>(optopt) + "'";
    // An unknown or ambiguous long option.
    const std::string typed =
        word.substr(2,
                    word.find('=') == std::string::npos ? std::string::npos : word.find('=') - 2);
    std::string possibilities;
    int matches = 0;
    for (const option& entry : tables.longOptions) {
        if (entry.name != nullptr && std::strncmp(entry.name, typed.c_str(), typed.size()) == 0) {
            possibilities += std::string(" '--") + entry.name + "'";
            ++matches;
        }
    }
    if (matches > 1) return "option '--" + typed + "' is ambiguous; possibilities:" + possibilities;
    return "unrecognized option '" + word + "'";
}

bool parseLong(const std::string& text, long& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < 0) return false;
    out = value;
    return true;
}

// Seconds, finite and at most about 30 years: a deadline must stay
// representable on the steady clock.
bool parseSeconds(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(value) || value < 0 || value > 1e9) return false;
    out = value;
    return true;
}

bool parseKinds(const std::string& text, unsigned& kinds) {
    unsigned parsed = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string kind = text.substr(start, comma - start);
        if (kind == "deliver") {
            parsed |= kKindDeliver;
        } else if (kind == "broadcast") {
            parsed |= kKindBroadcast;
        } else if (kind == "forward") {
            parsed |= kKindForward;
        } else if (kind == "activate") {
            parsed |= kKindActivate;
        } else {
            return false;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    kinds = parsed;
    return true;
}

bool isCommandWord(const std::string& word) { return findCommand(word, false) != nullptr; }

std::string badValue(OptionId id, const char* needs, const std::string& value) {
    return "option '--" + std::string(formOf(id).name) + "' needs " + needs + ", not '" + value +
           "'";
}

// Applies one option of a command; false with the reason in *error.
bool applyCommandOption(int id, const std::string& value, bool monitor, bool& kindGiven,
                        Options& options, std::string* error) {
    switch (id) {
        case kHelp: options.showHelp = true; return true;
        case kTo:
            if (monitor) {
                options.toIDs.push_back(value);
            } else {
                options.to = value;
            }
            return true;
        case kFrom: options.fromIDs.push_back(value); return true;
        case kKind: {
            unsigned kinds = 0;
            if (!parseKinds(value, kinds)) {
                *error = badValue(kKind, "deliver, broadcast, forward or activate", value);
                return false;
            }
            options.kinds = kindGiven ? options.kinds | kinds : kinds;
            kindGiven = true;
            return true;
        }
        case kTime:
            if (value == "iso") {
                options.timeFormat = TimeFormat::Iso;
            } else if (value == "relative") {
                options.timeFormat = TimeFormat::Relative;
            } else if (value == "none") {
                options.timeFormat = TimeFormat::None;
            } else {
                *error = badValue(kTime, "iso, relative or none", value);
                return false;
            }
            return true;
        case kJson: options.json = true; return true;
        case kBroadcast: options.broadcast = true; return true;
        case kRaw: options.raw = true; return true;
        case kSkipForward: options.skipForward = true; return true;
        case kFocus: options.focus = true; return true;
        case kCommands: options.commands = true; return true;
        case kAnswerFeatures: options.answerFeatures = true; return true;
        case kRegister: options.registerTypes.push_back(value); return true;
        case kRequestID: options.requestID = value; return true;
        case kRepeat:
        case kCount:
            if (!parseLong(value, id == kRepeat ? options.repeat : options.count)) {
                *error = badValue(static_cast<OptionId>(id), "a whole number", value);
                return false;
            }
            return true;
        case kTimeout:
            if (!parseSeconds(value, options.timeoutSec)) {
                *error = badValue(kTimeout, "a number of seconds", value);
                return false;
            }
            return true;
        default: *error = "unexpected option"; return false;
    }
}

// The command `words[0]` with its options and arguments, over `options`.
ParseResult parseCommand(const std::vector<std::string>& words, Options options, bool fromStdin,
                         ParseResult result) {
    if (words.empty()) {
        result.error = "no command given";
        return result;
    }
    const CommandForm* form = findCommand(words[0], fromStdin);
    if (form == nullptr) {
        result.error = "unknown command '" + words[0] + "'";
        return result;
    }
    options.command = form->name;
    ArgumentVector argv(words[0], std::vector<std::string>(words.begin() + 1, words.end()));
    const GetoptTables tables = tablesFor(form->options, false);
    const bool monitor = options.command == "monitor";
    bool kindGiven = false;
    opterr = 0;
    optind = 0;  // GNU getopt starts afresh
    for (;;) {
        const int id = getopt_long(argv.count(), argv.data(), tables.shortOptions.c_str(),
                                   tables.longOptions.data(), nullptr);
        if (id == -1) break;
        if (id == '?' || id == ':') {
            result.error = getoptError(id, argv, tables);
            return result;
        }
        if (!applyCommandOption(id, optarg != nullptr ? optarg : "", monitor, kindGiven, options,
                                &result.error)) {
            return result;
        }
    }
    for (int i = optind; i < argv.count(); ++i) options.arguments.push_back(argv.at(i));
    if (options.showHelp) {
        result.options = options;
        return result;
    }
    const std::size_t n = options.arguments.size();
    if (n < form->minArguments || n > form->maxArguments) {
        result.error = "wrong number of arguments for " + options.command;
        return result;
    }
    result.options = options;
    return result;
}

}  // namespace

ParseResult parseOptions(const std::vector<std::string>& arguments) {
    ParseResult result;
    Options options;
    ArgumentVector argv("kestrel", arguments);
    const GetoptTables tables = tablesFor(kGlobalOptions, true);
    opterr = 0;
    optind = 0;
    for (;;) {
        const int id = getopt_long(argv.count(), argv.data(), tables.shortOptions.c_str(),
                                   tables.longOptions.data(), nullptr);
        if (id == -1) break;
        switch (id) {
            case kHelp: options.showHelp = true; break;
            case kVerbose: options.verbose = true; break;
            case kAppID: options.appID = optarg; break;
            case kAppVersion:
                options.appVersion = optarg;
                options.appVersionGiven = true;
                break;
            case kVersion: {
                // The old form "--version V" set the message version; a
                // value that is no command or option still does, with a warning.
                const std::string next = optind < argv.count() ? argv.at(optind) : "";
                if (next.empty() || next[0] == '-' || isCommandWord(next)) {
                    options.showVersion = true;
                    break;
                }
                ++optind;
                options.appVersion = next;
                options.appVersionGiven = true;
                result.warnings.push_back(
                    "--version V is the old spelling of --app-version V; use --app-version " +
                    next);
                break;
            }
            default: result.error = getoptError(id, argv, tables); return result;
        }
    }
    std::vector<std::string> rest;
    for (int i = optind; i < argv.count(); ++i) rest.push_back(argv.at(i));
    if (options.showHelp || (options.showVersion && rest.empty())) {
        result.options = options;
        return result;
    }
    result = parseCommand(rest, options, false, result);
    if (!result.options && options.showVersion && !rest.empty() && isCommandWord(rest[0])) {
        // "--version" wins over a command line that is incomplete.
        result.error.clear();
        result.options = options;
    }
    return result;
}

ParseResult parseCommandLine(const std::string& line, const Options& base) {
    const auto words = trellis::splitCommandLine(line);
    if (!words) return {std::nullopt, "unterminated quote or escape", {}};
    Options options;
    options.appID = base.appID;
    options.appVersion = base.appVersion;
    options.appVersionGiven = base.appVersionGiven;
    options.verbose = base.verbose;
    options.json = base.json;
    return parseCommand(*words, options, true, {});
}

}  // namespace kestrel
