// Finding an application by its id in the XDG desktop entries of this user
// and system: the entry (a *.desktop file of Type=Application) whose
// [Desktop Entry] group has the key X-Kestrel-AppID equal to the id. Folders,
// most important first: $XDG_DATA_HOME/applications ($HOME/.local/share when
// unset), then each of $XDG_DATA_DIRS (/usr/local/share:/usr/share when
// unset) + /applications, each searched to a small depth. An entry earlier in
// that order hides a later one with the same desktop file id, Hidden=true
// hides it altogether, and a TryExec program that cannot be found makes the
// entry count as absent. Stateless; reads the environment; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrel {

struct DesktopEntry {
    std::string file;  // the .desktop file's path
    std::string exec;  // the Exec value, string escapes undone
    std::string name;
    std::string icon;
    std::string program;  // Exec's program found on disk (absolute when found via PATH)
};

// The first entry for `applicationID` whose program exists and may be run.
std::optional<DesktopEntry> findDesktopEntry(const std::string& applicationID);

// The folders searched, in order.
std::vector<std::string> applicationFolders();

// `program` as an executable file: itself when it holds a '/', otherwise the
// first match in $PATH. nullopt when there is none.
std::optional<std::string> resolveProgram(const std::string& program);

// The argument list that launching `entry` runs: Exec split by its quoting
// rules, the field codes %f %F %u %U replaced by `extra` (the first one met;
// without any, `extra` goes at the end), %i by "--icon" and the icon, %c by
// the name, %k by the file, %% by %, the deprecated codes dropped. The first
// argument is the resolved program. nullopt when Exec does not split.
std::optional<std::vector<std::string>> launchArguments(const DesktopEntry& entry,
                                                        const std::vector<std::string>& extra);

}  // namespace kestrel
