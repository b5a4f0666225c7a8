// Parsing trellis-log's options with getopt_long. getopt's own messages are
// off: each error becomes the one line that main prints, worded as GNU
// tools word theirs.
#include "tools/trellis-log/reader_options.h"

#include <getopt.h>
#include <regex.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "logging/level_names.h"
#include "tools/trellis-log/time_bound.h"
#include "util/utf8_codec.h"

namespace trellis {
namespace {

// The values of the options that have no short form.
enum : int { kCaseSensitive = 256, kNoColor, kVersion };

// The leading colon makes getopt_long return ':' for a missing value and '?' for its other
// refusals, which refusal() tells apart. A colon after a letter means that the option takes a
// value. The letter i has no long form.
constexpr char kShortOptions[] = ":F:afn:rp:S:U:g:io:h";

// Each entry's last field is what getopt_long returns, so a long option and its letter reach the
// same case. The entry of nulls ends the table, for getopt_long and for the loops below.
constexpr option kLongOptions[] = {
    {"file", required_argument, nullptr, 'F'},
    {"all", no_argument, nullptr, 'a'},
    {"follow", no_argument, nullptr, 'f'},
    {"lines", required_argument, nullptr, 'n'},
    {"reverse", no_argument, nullptr, 'r'},
    {"level", required_argument, nullptr, 'p'},
    {"since", required_argument, nullptr, 'S'},
    {"until", required_argument, nullptr, 'U'},
    {"grep", required_argument, nullptr, 'g'},
    {"case-sensitive", optional_argument, nullptr, kCaseSensitive},
    {"output", required_argument, nullptr, 'o'},
    {"no-color", no_argument, nullptr, kNoColor},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// Works byte by byte. The cast to unsigned char is needed because tolower is undefined for
// negative values, which a plain char can hold.
std::string lowerCase(const std::string& text) {
    std::string lower;
    for (const char c : text)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return lower;
}

// Finds options by letter too: 'n' gives the entry for lines. Null for a value without a long
// form, such as 'i'.
const option* longOptionOf(int value) {
    for (const option* known = kLongOptions; known->name != nullptr; ++known) {
        if (known->val == value) return known;
    }
    return nullptr;
}

bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// strchr turns its argument into a char and also finds the string's terminator, so 0 and 256 would
// both seem to be options without the range check. The colon is excluded because it is in the
// string only as syntax.
bool isShortOption(int value) {
    return value > 0 && value < kCaseSensitive && value != ':' &&
           std::strchr(kShortOptions, value) != nullptr;
}

// The line for what getopt_long refused (its result and optopt); `word` is
// the last command-line word it took up.
std::string refusal(int result, int optionValue, const char* word) {
    // getopt_long leaves in optopt the letter or the table value of the option it refused, and 0
    // for a long name that it could not match to one option. For -x this is 'x', found in neither
    // table, so the message is "invalid option -- 'x'".
    const option* known = longOptionOf(optionValue);
    if (optionValue != 0 && known == nullptr && !isShortOption(optionValue)) {
        return std::string("invalid option -- '") + static_cast<char>(optionValue) + "'";
    }
    // `-n` and `--lines` both leave 'n' in optopt, so only the word itself shows which spelling
    // the message should repeat.
    const bool longForm = startsWith(word, "--");
    if (result == ':') {
        if (longForm && known != nullptr) {
            return std::string("option '--") + known->name + "' requires an argument";
        }
        return std::string("option requires an argument -- '") + static_cast<char>(optionValue) +
               "'";
    }
    // A known option that lacks no value was refused because it was given one it does not take, as
    // in --all=yes.
    if (optionValue != 0 && known != nullptr) {
        return std::string("option '--") + known->name + "' doesn't allow an argument";
    }
    // An unknown or ambiguous long option.
    const std::string text(word);
    // The name is what lies between the dashes and the '=', if there is one. For --f=x that is
    // "f", which begins both file and follow, so the message says that '--f' is ambiguous and
    // lists '--file' and '--follow'.
    const std::string name = text.substr(2, text.find('=') - 2);
    std::string candidates;
    int matches = 0;
    for (const option* candidate = kLongOptions; candidate->name != nullptr; ++candidate) {
        if (std::strncmp(candidate->name, name.c_str(), name.size()) != 0) continue;
        ++matches;
        candidates += std::string(" '--") + candidate->name + "'";
    }
    if (matches > 1) return "option '--" + name + "' is ambiguous; possibilities:" + candidates;
    return "unrecognized option '" + text.substr(0, text.find('=')) + "'";
}

// `out` is written only on success. `name` is the long spelling, which the message uses for the
// short form as well.
bool parseTime(const char* name, const std::string& value, BoundKind kind, int64_t nowSeconds,
               std::optional<int64_t>& out, std::string& error) {
    int64_t time = 0;
    if (!parseTimeBound(value, kind, nowSeconds, time)) {
        error = std::string(name) +
                " needs a time such as 2026-01-05 08:05:09, 08:05, -5min or \"5 min ago\", not " +
                value;
        return false;
    }
    out = time;
    return true;
}

// systemd's spellings of a yes or a no.
bool parseBoolean(const std::string& text, bool& value) {
    const std::string lower = lowerCase(text);
    for (const char* yes : {"1", "yes", "y", "true", "t", "on"}) {
        if (lower == yes) {
            value = true;
            return true;
        }
    }
    for (const char* no : {"0", "no", "n", "false", "f", "off"}) {
        if (lower == no) {
            value = false;
            return true;
        }
    }
    // An empty text lands here too, so --case-sensitive= is refused while --case-sensitive alone
    // means yes.
    return false;
}

// The word "all" clears the count, which also undoes an earlier --lines. Zero is a valid count and
// differs from no count.
bool parseCount(const std::string& text, std::optional<uint64_t>& count) {
    if (lowerCase(text) == "all") {
        count.reset();
        return true;
    }
    // strtoull would also take leading blanks and a sign, and would turn -1 into a huge number, so
    // only digits get through to it.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    const unsigned long long number = std::strtoull(text.c_str(), nullptr, 10);
    // With digits only, the error left is overflow: 18446744073709551616, one more than 64 bits
    // hold, is refused and not cut to the largest number.
    if (errno != 0) return false;
    count = number;
    return true;
}

// Compiles the pattern only to learn whether it is valid, and gives the library's reason, or an
// empty text when it is.
std::string regexProblem(const std::string& pattern, bool caseSensitive) {
    regex_t compiled;
    const int flags = REG_EXTENDED | REG_NOSUB | (caseSensitive ? 0 : REG_ICASE);
    const int status = ::regcomp(&compiled, pattern.c_str(), flags);
    if (status == 0) {
        ::regfree(&compiled);
        return "";
    }
    char reason[256];
    ::regerror(status, &compiled, reason, sizeof reason);
    return reason;
}

struct SyslogName {
    const char* name;
    int32_t level;
};

// syslog's priorities on the log's levels: the three above err have no
// level of their own here, and notice none below WARN.
constexpr SyslogName kSyslogNames[] = {
    {"emerg", 60},   {"alert", 60},  {"crit", 60}, {"err", 50},
    {"warning", 40}, {"notice", 30}, {"info", 30}, {"debug", 20},
};

// One option's value into `options`; false, with `error`, when it is wrong.
bool takeValue(int value, const std::string& argument, int64_t nowSeconds, ReaderOptions& options,
               std::string& error) {
    switch (value) {
        case 'F':
            if (argument.empty()) {
                error = "--file needs a file name";
                return false;
            }
            options.file = argument;
            return true;
        case 'n':
            if (!parseCount(argument, options.lines)) {
                error = "--lines needs a number of records or all, not " + argument;
                return false;
            }
            return true;
        case 'p':
            if (!parseLevelRange(argument, options.minimumLevel, options.maximumLevel)) {
                error =
                    "--level needs a number, a level (TRACE, DEBUG, INFO, WARN, ERROR, FATAL, "
                    "NONE, ALL, or syslog's emerg ... debug) or a range such as WARN..ERROR, not " +
                    argument;
                return false;
            }
            return true;
        case 'S':
            return parseTime("--since", argument, BoundKind::Since, nowSeconds, options.since,
                             error);
        case 'U':
            return parseTime("--until", argument, BoundKind::Until, nowSeconds, options.until,
                             error);
        // The pattern is stored unchecked; parseReaderOptions tests it once all options are known.
        case 'g': options.grep = argument; return true;
        case 'o': {
            const struct {
                const char* name;
                OutputForm form;
            } kForms[] = {{"text", OutputForm::Text},
                          {"short", OutputForm::Text},
                          {"cat", OutputForm::Cat},
                          {"json", OutputForm::Json},
                          {"json-pretty", OutputForm::JsonPretty}};
            for (const auto& form : kForms) {
                if (argument == form.name) {
                    options.output = form.form;
                    return true;
                }
            }
            error = "--output needs text, short, cat, json or json-pretty, not " + argument;
            return false;
        }
        default: return true;
    }
}

}  // namespace

// Tries a decimal number first, then syslog's names, then the log's own, all names without regard
// to case. `level` takes any number that fits int32_t, negative ones included.
bool parseLevel(const std::string& text, int32_t& level) {
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    // The whole text must be the number: for "40x" the parse stops at the x, and the text goes on
    // to be looked up as a name. An empty text needs its own test, since there the end is reached
    // at once.
    if (!text.empty() && *end == '\0' && errno == 0 &&
        number >= std::numeric_limits<int32_t>::min() &&
        number <= std::numeric_limits<int32_t>::max()) {
        level = static_cast<int32_t>(number);
        return true;
    }
    const std::string lower = lowerCase(text);
    for (const SyslogName& syslog : kSyslogNames) {
        if (lower == syslog.name) {
            level = syslog.level;
            return true;
        }
    }
    std::string upper;
    for (const char c : text)
        upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    const std::u16string name = trellis::toUtf16(upper.c_str());
    if (name == brio::kUnnamedLevelName) {
        // The name for the unnamed level stands for the lowest value there is, so as a minimum it
        // shuts no level out.
        level = std::numeric_limits<int32_t>::min();
        return true;
    }
    return brio::levelOfName(name, level);
}

// Both bounds are written only when the whole text was understood, so a refused range leaves them
// as they were.
bool parseLevelRange(const std::string& text, std::optional<int32_t>& minimum,
                     std::optional<int32_t>& maximum) {
    const std::size_t dots = text.find("..");
    int32_t low = 0;
    if (dots == std::string::npos) {
        if (!parseLevel(text, low)) return false;
        minimum = low;
        // A single level has no upper bound. The reset drops one left by an earlier --level, so
        // the last option given decides alone.
        maximum.reset();
        return true;
    }
    int32_t high = 0;
    if (!parseLevel(text.substr(0, dots), low) || !parseLevel(text.substr(dots + 2), high)) {
        return false;
    }
    // The ends may come in either order: "err..warning" reads as 50 and 40 and is kept as 40 to
    // 50.
    if (low > high) std::swap(low, high);
    minimum = low;
    maximum = high;
    return true;
}

// Runs getopt_long over all the words first and checks afterwards what depends on several options
// together. The result holds either the options or the text of the first error.
ReaderOptionsResult parseReaderOptions(const std::vector<std::string>& arguments,
                                       int64_t nowSeconds) {
    // getopt permutes its vector: it works on copies.
    std::vector<std::string> words = {"trellis-log"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `words`, which must not grow or change from here on.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // The closing null pointer is not counted.
    const int argc = static_cast<int>(words.size());

    ReaderOptions options;
    std::string error;
    ::opterr = 0;
    ::optind = 0;  // glibc: start afresh, also after an earlier parse
    for (;;) {
        const int value = ::getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr);
        if (value == -1) break;
        if (value == '?' || value == ':') {
            // optind already points past the refused word, so the word is the one before it. The
            // floor of 1 keeps the program name out of the message.
            const int word = ::optind > 1 ? ::optind - 1 : 1;
            return {std::nullopt, refusal(value, ::optopt, argv[static_cast<std::size_t>(word)])};
        }
        // optarg is null for an option without a value; that becomes an empty text here, so a case
        // that must tell the two apart looks at optarg itself.
        const std::string argument = ::optarg != nullptr ? ::optarg : "";
        switch (value) {
            case 'a': options.all = true; break;
            case 'f': options.follow = true; break;
            case 'r': options.reverse = true; break;
            // Sets the same field as --case-sensitive, so the later of the two wins.
            case 'i': options.caseSensitive = false; break;
            case 'h': options.help = true; break;
            case kVersion: options.version = true; break;
            case kNoColor: options.noColor = true; break;
            case kCaseSensitive:
                // An optional value counts only when joined with '='. In "--case-sensitive no" the
                // "no" is a word of its own, and is refused below as an unexpected argument.
                if (::optarg == nullptr) {
                    options.caseSensitive = true;
                } else if (!parseBoolean(argument, options.caseSensitive)) {
                    return {std::nullopt, "--case-sensitive needs yes or no, not " + argument};
                }
                break;
            default:
                if (!takeValue(value, argument, nowSeconds, options, error)) {
                    return {std::nullopt, error};
                }
        }
    }
    // glibc moves the words that are no options to the end, so the first of them is at optind. For
    // "app.log -a" the -a is still taken, and app.log is named in the message.
    if (::optind < argc) {
        return {std::nullopt, std::string("unexpected argument '") +
                                  argv[static_cast<std::size_t>(::optind)] +
                                  "' (a log to read is named with --file)"};
    }
    if (options.reverse && options.follow) {
        return {std::nullopt, "--reverse and --follow cannot be combined"};
    }
    // Checked only after the loop because -i may come after --grep, and the pattern has to be
    // compiled with the final choice of case.
    if (options.grep) {
        const std::string problem = regexProblem(*options.grep, options.caseSensitive);
        if (!problem.empty()) {
            return {std::nullopt,
                    "--grep needs a regular expression: " + *options.grep + ": " + problem};
        }
    }
    return {options, ""};
}

}  // namespace trellis
