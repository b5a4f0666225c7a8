// Desktop-entry search, parsing and Exec expansion.
#include "kestrel/desktop_entries.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "util/command_line.h"

namespace kestrel {
namespace {

// Finds the desktop entry that carries an application id and builds the command line that starts
// it. findDesktopEntry walks the folders by precedence, lists the candidates of each and returns
// the first one that entryFromFile accepts; launchArguments then expands that entry's Exec behind
// the program already resolved. Nothing is cached, so every search reads the environment and the
// disk again.
constexpr int kMaxFolderDepth = 4;
constexpr const char* kAppIDKey = "X-Kestrel-AppID";

std::string environmentOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    // A relative or empty value counts as unset, as the XDG base directory rules ask.
    return value != nullptr && *value == '/' ? std::string(value) : fallback;
}

std::string trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    // "\r" is cut at the end only, so files with CRLF line ends parse like others.
    const auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// The escapes of a desktop-entry string value: \s \n \t \r \\.
std::string unescapeValue(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash that ends the value has no partner and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out.push_back(value[i]);
            continue;
        }
        const char next = value[++i];
        switch (next) {
            case 's': out.push_back(' '); break;
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            case '\\': out.push_back('\\'); break;
            // An unknown pair keeps its backslash, so that the quoting escapes of Exec, such as \"
            // or \$, still reach splitExec.
            default:
                out.push_back('\\');
                out.push_back(next);
                break;
        }
    }
    return out;
}

// The keys of the [Desktop Entry] group; localised keys keep their suffix.
std::map<std::string, std::string> readMainGroup(const std::string& file) {
    std::map<std::string, std::string> keys;
    std::ifstream in(file);
    std::string line;
    bool inMainGroup = false;
    while (std::getline(in, line)) {
        const std::string text = trim(line);
        if (text.empty() || text[0] == '#') continue;
        if (text[0] == '[') {
            // Any other group header ends the main group, so the Name and Exec of a desktop action
            // cannot mix with the entry's own.
            inMainGroup = text == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        const auto equals = text.find('=');
        if (equals == std::string::npos) continue;
        // emplace keeps the first value of a repeated key. Trimming comes before unescaping, so a
        // space written as \s at either end of a value survives.
        keys.emplace(trim(text.substr(0, equals)), unescapeValue(trim(text.substr(equals + 1))));
    }
    return keys;
}

// A missing key and an empty value look the same to callers.
std::string valueOf(const std::map<std::string, std::string>& keys, const char* key) {
    const auto found = keys.find(key);
    return found != keys.end() ? found->second : std::string();
}

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    // The file type is tested too, because access with X_OK also succeeds on a directory that may
    // be searched.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

struct Candidate {
    std::string id;  // desktop file id: path below the folder, '/' as '-'
    std::string file;
};

// Adds the entries below `folder` to `out`; a folder that cannot be opened adds none. stat follows
// symbolic links, so the depth limit is also what ends a link loop.
void listEntries(const std::string& folder, const std::string& idPrefix, int depth,
                 std::vector<Candidate>& out) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    // The names are collected and the folder closed before any recursion, so one directory is open
    // at a time. Sorting makes the choice between two matching entries independent of readdir's
    // order.
    std::vector<std::string> names;
    while (const dirent* item = readdir(dir)) {
        const std::string name = item->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        struct stat info {};
        if (stat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            // The folder becomes part of the id: "tools/edit.desktop" gets the id
            // "tools-edit.desktop".
            if (depth < kMaxFolderDepth) listEntries(path, idPrefix + name + "-", depth + 1, out);
        } else if (S_ISREG(info.st_mode) && name.size() > 8 &&
                   name.compare(name.size() - 8, 8, ".desktop") == 0) {
            out.push_back({idPrefix + name, path});
        }
    }
}

std::optional<DesktopEntry> entryFromFile(const std::string& file,
                                          const std::string& applicationID) {
    const auto keys = readMainGroup(file);
    if (valueOf(keys, "Type") != "Application" || valueOf(keys, kAppIDKey) != applicationID)
        return std::nullopt;
    const std::string tryExec = valueOf(keys, "TryExec");
    if (!tryExec.empty() && !resolveProgram(tryExec)) return std::nullopt;
    DesktopEntry entry;
    entry.file = file;
    entry.exec = valueOf(keys, "Exec");
    entry.name = valueOf(keys, "Name");
    entry.icon = valueOf(keys, "Icon");
    // Split here only to find the program and to refuse an entry that could not be launched;
    // launchArguments splits the stored text again.
    const auto arguments = trellis::splitExec(entry.exec);
    if (!arguments || arguments->empty()) return std::nullopt;
    const auto program = resolveProgram(arguments->front().text);
    if (!program) return std::nullopt;
    entry.program = *program;
    return entry;
}

}  // namespace

std::vector<std::string> applicationFolders() {
    const char* home = std::getenv("HOME");
    const std::string dataHome =
        environmentOr("XDG_DATA_HOME", std::string(home != nullptr ? home : "") + "/.local/share");
    std::vector<std::string> folders{dataHome + "/applications"};
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    // An empty list is treated like an unset one.
    std::string list = dirs != nullptr && *dirs != '\0' ? dirs : "/usr/local/share:/usr/share";
    std::size_t start = 0;
    // "<=" lets start equal the size after a trailing colon; substr then gives an empty piece,
    // which is dropped below.
    while (start <= list.size()) {
        const auto colon = list.find(':', start);
        std::string dir =
            list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        if (!dir.empty() && dir[0] == '/') folders.push_back(dir + "/applications");
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return folders;
}

std::optional<DesktopEntry> findDesktopEntry(const std::string& applicationID) {
    std::set<std::string> seenIDs;
    for (const std::string& folder : applicationFolders()) {
        std::vector<Candidate> candidates;
        listEntries(folder, "", 0, candidates);
        for (const Candidate& candidate : candidates) {
            // The id is recorded before the entry is examined, so even a hidden or unsuitable file
            // masks those with its id in later folders. A user's a.desktop with Hidden=true thus
            // switches off the system's a.desktop.
            if (!seenIDs.insert(candidate.id).second) continue;
            if (valueOf(readMainGroup(candidate.file), "Hidden") == "true") continue;
            auto entry = entryFromFile(candidate.file, applicationID);
            if (entry) return entry;
        }
    }
    return std::nullopt;
}

std::optional<std::string> resolveProgram(const std::string& program) {
    if (program.empty()) return std::nullopt;
    // A name with a slash skips the PATH search and is returned unchanged, so a relative one stays
    // relative to the working directory.
    if (program.find('/') != std::string::npos) {
        if (isExecutableFile(program)) return program;
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    const std::string list = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= list.size()) {
        const auto colon = list.find(':', start);
        const std::string dir =
            list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // Empty and relative PATH elements are skipped, so a program found here has an absolute
        // path whatever the working directory is.
        if (!dir.empty() && dir[0] == '/') {
            const std::string candidate = dir + "/" + program;
            if (isExecutableFile(candidate)) return candidate;
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> launchArguments(const DesktopEntry& entry,
                                                        const std::vector<std::string>& extra) {
    const auto arguments = trellis::splitExec(entry.exec);
    if (!arguments || arguments->empty()) return std::nullopt;
    static const std::set<std::string> kFileCodes{"%f", "%F", "%u", "%U"};
    static const std::set<std::string> kDeprecatedCodes{"%d", "%D", "%n", "%N", "%v", "%m"};
    std::vector<std::string> out{entry.program};
    bool extraPlaced = false;
    // Starts at 1: argument 0 is Exec's program, and entry.program already took its place.
    for (std::size_t i = 1; i < arguments->size(); ++i) {
        const trellis::ExecArgument& argument = (*arguments)[i];
        // Field codes count only as a whole unquoted argument. "--file=%f" or a quoted "%f" falls
        // through to the copy below and keeps its code as text.
        if (!argument.quoted) {
            if (kFileCodes.count(argument.text) != 0) {
                // Only the first file code receives `extra`; later ones vanish, so nothing is
                // passed twice.
                if (!extraPlaced) out.insert(out.end(), extra.begin(), extra.end());
                extraPlaced = true;
                continue;
            }
            if (kDeprecatedCodes.count(argument.text) != 0) continue;
            if (argument.text == "%i") {
                // Without an icon the code yields no argument at all, not a lone "--icon".
                if (!entry.icon.empty()) {
                    out.push_back("--icon");
                    out.push_back(entry.icon);
                }
                continue;
            }
            if (argument.text == "%c") {
                out.push_back(entry.name);
                continue;
            }
            if (argument.text == "%k") {
                out.push_back(entry.file);
                continue;
            }
        }
        std::string text;
        // Copies the text and skips the second "%" of each pair: "100%%" gives "100%", while a
        // single "%" stays.
        for (std::size_t j = 0; j < argument.text.size(); ++j) {
            text.push_back(argument.text[j]);
            if (argument.text[j] == '%' && j + 1 < argument.text.size() &&
                argument.text[j + 1] == '%')
                ++j;
        }
        out.push_back(text);
    }
    if (!extraPlaced) out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

}  // namespace kestrel
