// The trust check of a path: every folder from "/" down, on the path as
// given and on the path with its links resolved, then the file itself. A
// link's own mode says nothing (it is always 0777): what matters is the
// folder that holds it, which is on the given path, and where it leads, which
// is on the resolved one.
#include "util/path_trust.h"

#include <sys/stat.h>

#include <vector>

#include "util/utf8_codec.h"

namespace trellis {
namespace {

constexpr uint32_t kRoot = 0;

// "/", "/a", "/a/b" for "/a/b/c": each folder that holds the next part.
std::vector<std::string> foldersOnTheWay(const std::string& path) {
    std::vector<std::string> folders;
    if (!path.empty() && path[0] == '/') folders.emplace_back("/");
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (path[slash - 1] != '/') folders.push_back(path.substr(0, slash));
    }
    return folders;
}

PathTrustResult replaceable(const std::string& culprit) {
    return {PathTrust::Replaceable, utf8::toUtf16(culprit.c_str())};
}

// The first folder of `path` that is replaceable; false when none is. A
// missing folder is left to the caller, which finds the file missing.
bool findReplaceableFolder(const std::string& path, uint32_t user, std::string& culprit) {
    for (const std::string& folder : foldersOnTheWay(path)) {
        const FileFacts facts = fileFactsOf(folder);
        if (facts.exists && !facts.isLink && othersCouldReplace(facts, user)) {
            culprit = folder;
            return true;
        }
    }
    return false;
}

}  // namespace

bool othersCouldReplace(const FileFacts& facts, uint32_t user) {
    if (facts.owner != user && facts.owner != kRoot) return true;
    if ((facts.mode & (S_IWGRP | S_IWOTH)) == 0) return false;
    // In a sticky folder only a file's owner may rename or remove it.
    return !(facts.isFolder && facts.owner == kRoot && (facts.mode & S_ISVTX) != 0);
}

PathTrustResult checkPathTrust(const std::u16string& path, uint32_t user) {
    const std::string given = utf8::fromUtf16(path.c_str());
    std::string culprit;
    if (findReplaceableFolder(given, user, culprit)) return replaceable(culprit);

    std::string resolved;
    if (!fileFactsOf(given).exists || !resolvedPathOf(given, resolved)) return {};
    if (findReplaceableFolder(resolved, user, culprit)) return replaceable(culprit);
    const FileFacts file = fileFactsOf(resolved);
    if (!file.exists) return {};
    if (othersCouldReplace(file, user)) return replaceable(resolved);
    return {PathTrust::Trusted, {}};
}

}  // namespace trellis
