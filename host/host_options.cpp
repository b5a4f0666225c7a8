// Parsing trellis-host's options with getopt_long, so that they read as in
// every GNU tool: --opt VALUE and --opt=VALUE, unique abbreviations of long
// names, bundled short options (-sa ID), "--" before operands. getopt_long's
// own messages are off (opterr): the parser returns its reason as a text,
// which main prints as one line, and the wording of the reasons stays the
// host's own.
#include "host/host_options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace trellis {
namespace {

// The values of the long options without a short form.
enum LongOnly : int {
    kLibrary = 256,
    kServiceAppID,
    kAppletID,
    kAppletVersion,
    kAppletInstance,
    kAppletDir,
    kHighDPI,
    kRelativeName,
    kRelativeVersion,
    kStay,
    kTrellisLog,
    kLogLevel,
    kName,
    kVersion,
};

// ':' first: a missing value is told apart from an unknown option.
constexpr const char* kShortOptions = ":a:f:hs";

constexpr option kLongOptions[] = {
    {"library", required_argument, nullptr, kLibrary},
    {"app-id", required_argument, nullptr, 'a'},
    {"service", no_argument, nullptr, 's'},
    {"service-app-id", required_argument, nullptr, kServiceAppID},
    {"applet-id", required_argument, nullptr, kAppletID},
    {"applet-version", required_argument, nullptr, kAppletVersion},
    {"applet-instance", required_argument, nullptr, kAppletInstance},
    {"applet-dir", required_argument, nullptr, kAppletDir},
    {"high-dpi", no_argument, nullptr, kHighDPI},
    {"relative-name", required_argument, nullptr, kRelativeName},
    {"relative-version", required_argument, nullptr, kRelativeVersion},
    {"script", required_argument, nullptr, 'f'},
    {"stay", no_argument, nullptr, kStay},
    {"trellis-log", no_argument, nullptr, kTrellisLog},
    {"log-level", required_argument, nullptr, kLogLevel},
    {"name", required_argument, nullptr, kName},
    {"version", no_argument, nullptr, kVersion},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

bool parseLevel(const std::string& text, int& out) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || errno != 0 || *end != '\0' || value < 0 || value > 1000) return false;
    out = static_cast<int>(value);
    return true;
}

// The long option a word names: "--name" of "--name=value".
std::string longName(const std::string& word) { return word.substr(0, word.find('=')); }

// How many long options `typed` (a name without its "--") may stand for:
// its exact name, else every name it abbreviates. getopt_long refuses an
// abbreviation of more than one, as it does an unknown name.
std::size_t namesMatching(const std::string& typed) {
    std::size_t count = 0;
    for (const option* o = kLongOptions; o->name != nullptr; ++o) {
        if (typed == o->name) return 1;
        if (std::strncmp(o->name, typed.c_str(), typed.size()) == 0) ++count;
    }
    return count;
}

// The reason for an option getopt_long refused ('?') or found without its
// value (':'). `word` is the last word it took: the option itself when the
// option was a long one. A short option (even inside a bundle such as -sx)
// is named by its letter.
std::string refused(int code, const std::string& word, int shortOption) {
    const bool letter = shortOption > 0 && shortOption < 256;
    const bool unknownShort =
        code == '?' && letter && std::strchr(kShortOptions + 1, shortOption) == nullptr;
    if (unknownShort || (code == ':' && word.rfind("--", 0) != 0)) {
        const std::string name = std::string("-") + static_cast<char>(shortOption);
        return code == ':' ? name + " needs a value" : "unknown option: " + name;
    }
    const std::string name = longName(word);
    if (code == ':') return name + " needs a value";
    if (shortOption != 0) return name + " takes no value";  // a flag given "=value"
    return (namesMatching(name.substr(2)) > 1 ? "ambiguous option: " : "unknown option: ") + name;
}

}  // namespace

OptionsResult parseHostOptions(const std::vector<std::string>& arguments) {
    HostOptions options;
    // getopt_long reorders its array and keeps its place in globals: it gets
    // a copy, and optind 0 starts it afresh.
    std::vector<std::string> words{"trellis-host"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());
    optind = 0;
    opterr = 0;
    for (;;) {
        const int code = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr);
        if (code == -1) break;
        const std::string value = optarg != nullptr ? optarg : "";
        switch (code) {
            case 'a': options.appID = value; break;
            case 's': options.service = true; break;
            case 'f': options.script = value; break;
            case 'h': options.help = true; break;
            case kLibrary: options.library = value; break;
            case kServiceAppID: options.serviceAppID = value; break;
            case kAppletID: options.appletID = value; break;
            case kAppletVersion: options.appletVersion = value; break;
            case kAppletInstance: options.appletInstanceID = value; break;
            case kAppletDir: options.appletDIR = value; break;
            case kHighDPI: options.highDPI = true; break;
            case kRelativeName: options.relativeName = value; break;
            case kRelativeVersion: options.relativeVersion = value; break;
            case kStay: options.stay = true; break;
            case kTrellisLog: options.trellisLog = true; break;
            case kLogLevel:
                if (!parseLevel(value, options.logLevel)) {
                    return {std::nullopt,
                            "--log-level needs a number from 0 to 1000, not " + value};
                }
                break;
            case kName: options.name = value; break;
            case kVersion: options.version = true; break;
            default:
                return {std::nullopt,
                        refused(code, argv[static_cast<std::size_t>(optind - 1)], optopt)};
        }
    }
    // trellis-host takes no operands (words after "--" included).
    if (optind < argc) {
        return {std::nullopt,
                std::string("unknown option: ") + argv[static_cast<std::size_t>(optind)]};
    }
    if (options.appID.empty()) return {std::nullopt, "--app-id must not be empty"};
    return {options, ""};
}

}  // namespace trellis
