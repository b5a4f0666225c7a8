// Parsing trellis-host's options.
#include "host/host_options.h"

#include <cerrno>
#include <cstdlib>
#include <map>

namespace host {
namespace {

bool parseLevel(const std::string& text, int& out) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || errno != 0 || *end != '\0' || value < 0 || value > 1000) return false;
    out = static_cast<int>(value);
    return true;
}

}  // namespace

OptionsResult parseHostOptions(const std::vector<std::string>& arguments) {
    HostOptions options;
    std::map<std::string, std::string*> texts{
        {"--app-id", &options.appID},
        {"--applet-id", &options.appletID},
        {"--applet-version", &options.appletVersion},
        {"--applet-instance", &options.appletInstanceID},
        {"--relative-name", &options.relativeName},
        {"--relative-version", &options.relativeVersion},
    };
    std::map<std::string, std::optional<std::string>*> optionalTexts{
        {"--library", &options.library},
        {"--service-app-id", &options.serviceAppID},
        {"--applet-dir", &options.appletDIR},
        {"--script", &options.script},
        {"--name", &options.name},
    };
    std::map<std::string, bool*> flags{
        {"--service", &options.service}, {"--high-dpi", &options.highDPI},
        {"--stay", &options.stay},       {"--trellis-log", &options.trellisLog},
        {"--help", &options.help},       {"--version", &options.version},
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (const auto flag = flags.find(arg); flag != flags.end()) {
            *flag->second = true;
            continue;
        }
        const bool takesValue =
            texts.count(arg) != 0 || optionalTexts.count(arg) != 0 || arg == "--log-level";
        if (!takesValue) return {std::nullopt, "unknown option: " + arg};
        if (i + 1 >= arguments.size()) return {std::nullopt, arg + " needs a value"};
        const std::string& value = arguments[++i];
        if (const auto text = texts.find(arg); text != texts.end()) {
            *text->second = value;
        } else if (const auto optional = optionalTexts.find(arg); optional != optionalTexts.end()) {
            *optional->second = value;
        } else if (!parseLevel(value, options.logLevel)) {
            return {std::nullopt, "--log-level needs a number from 0 to 1000, not " + value};
        }
    }
    if (options.appID.empty()) return {std::nullopt, "--app-id must not be empty"};
    return {options, ""};
}

}  // namespace host
