// Parsing trellis-log's options.
#include "tools/trellis-log/reader_options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "logging/level_names.h"
#include "tools/trellis-log/time_bound.h"
#include "util/utf8_codec.h"

namespace trellis::logreader {
namespace {

// The long form of a short option; the text itself otherwise.
std::string longForm(const std::string& argument) {
    static const struct {
        const char* shortForm;
        const char* longForm;
    } kShortForms[] = {{"-F", "--file"},  {"-a", "--all"},    {"-f", "--follow"},
                       {"-p", "--level"}, {"-S", "--since"},  {"-U", "--until"},
                       {"-g", "--grep"},  {"-o", "--output"}, {"-h", "--help"}};
    for (const auto& form : kShortForms) {
        if (argument == form.shortForm) return form.longForm;
    }
    return argument;
}

bool parseTime(const std::string& option, const std::string& value, BoundKind kind,
               int64_t nowSeconds, std::optional<int64_t>& out, std::string& error) {
    int64_t time = 0;
    if (!parseTimeBound(value, kind, nowSeconds, time)) {
        error = option + " needs a time such as 2026-01-05 08:05:09, 08:05 or -10m, not " + value;
        return false;
    }
    out = time;
    return true;
}

}  // namespace

bool parseLevel(const std::string& text, int32_t& level) {
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    if (!text.empty() && *end == '\0' && errno == 0 &&
        number >= std::numeric_limits<int32_t>::min() &&
        number <= std::numeric_limits<int32_t>::max()) {
        level = static_cast<int32_t>(number);
        return true;
    }
    std::string upper;
    for (const char c : text)
        upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    const std::u16string name = utf8::toUtf16(upper.c_str());
    if (name == brio::kUnnamedLevelName) {
        level = std::numeric_limits<int32_t>::min();
        return true;
    }
    return brio::levelOfName(name, level);
}

ReaderOptionsResult parseReaderOptions(const std::vector<std::string>& arguments,
                                       int64_t nowSeconds) {
    ReaderOptions options;
    std::string error;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string option = longForm(arguments[i]);
        if (option == "--all") {
            options.all = true;
        } else if (option == "--follow") {
            options.follow = true;
        } else if (option == "--help") {
            options.help = true;
        } else if (option == "--version") {
            options.version = true;
        } else if (option == "--file" || option == "--level" || option == "--since" ||
                   option == "--until" || option == "--grep" || option == "--output") {
            if (i + 1 >= arguments.size()) return {std::nullopt, option + " needs a value"};
            const std::string& value = arguments[++i];
            if (option == "--file") {
                if (value.empty()) return {std::nullopt, "--file needs a file name"};
                options.file = value;
            } else if (option == "--level") {
                int32_t level = 0;
                if (!parseLevel(value, level)) {
                    return {std::nullopt,
                            "--level needs a number or one of TRACE, DEBUG, INFO, "
                            "WARN, ERROR, FATAL, NONE, not " +
                                value};
                }
                options.minimumLevel = level;
            } else if (option == "--since") {
                if (!parseTime(option, value, BoundKind::Since, nowSeconds, options.since, error)) {
                    return {std::nullopt, error};
                }
            } else if (option == "--until") {
                if (!parseTime(option, value, BoundKind::Until, nowSeconds, options.until, error)) {
                    return {std::nullopt, error};
                }
            } else if (option == "--grep") {
                options.grep = value;
            } else if (value == "text" || value == "json") {
                options.output = value == "json" ? OutputForm::Json : OutputForm::Text;
            } else {
                return {std::nullopt, "--output needs text or json, not " + value};
            }
        } else {
            return {std::nullopt, "unknown option: " + arguments[i]};
        }
    }
    return {options, ""};
}

}  // namespace trellis::logreader
