// The log's place and its rolled siblings.
#include "logging/log_location.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "logging/log_clock.h"
#include "logging/log_paths.h"
#include "logging/temp_folder.h"

namespace brio {

// Derives the log's folder, its file path and the list of its dated siblings from the temporary
// folder and the fixed names. Output parameters are assigned only after the temporary folder has
// been read. No separator is added before the fixed part, so the temporary folder must end in a
// slash.
bool ownLogFolder(LogEnv& env, std::u16string& folder) {
    std::u16string temporary;
    if (!temporaryFolder(env, temporary)) return false;
    folder = temporary + kLogFolderBelowTemporary;
    return true;
}

bool ownLogFile(LogEnv& env, std::u16string& path) {
    std::u16string folder;
    return ownLogFolder(env, folder) && joinPath(folder, kLogFileName, path);
}

std::vector<std::u16string> rolledLogFiles(LogEnv& env, const std::u16string& logPath) {
    const std::u16string folder = folderPart(logPath);
    const std::u16string stem = fileNamePart(withoutExtension(logPath)) + u" ";
    const std::u16string extension = extensionOf(logPath);
    std::vector<std::pair<int64_t, std::u16string>> dated;
    // A stem of size 1 is just the added space, meaning the path had no file name.
    if (folder.empty() || stem.size() == 1) return {};
    for (const std::u16string& name : env.listFolder(folder, stem + u"*" + extension)) {
        // The listing ignores case; the names the roller writes do not.
        if (name.size() <= stem.size() + extension.size() ||
            name.compare(0, stem.size(), stem) != 0 ||
            name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
            continue;
        }
        const std::u16string_view stamp =
            std::u16string_view(name).substr(stem.size(),
                                             name.size() - stem.size() - extension.size());
        // For "trellis 2024-3-5 09-07-02.log" the stem takes 8 units and the extension 4 of 29,
        // leaving the 17 of "2024-3-5 09-07-02".
        int64_t key = 0;
        if (parseDateTimeText(stamp, key)) dated.emplace_back(key, folder + u"/" + name);
    }
    // Sorts by the parsed time, since months and days lack leading zeros and "2024-10-1" would
    // sort before "2024-9-30" as text. Equal times fall back to path order.
    std::sort(dated.begin(), dated.end());
    std::vector<std::u16string> paths;
    paths.reserve(dated.size());
    for (auto& entry : dated) paths.push_back(std::move(entry.second));
    return paths;
}

}  // namespace brio
