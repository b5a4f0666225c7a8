// The trust check of a path: a walk from "/" that opens each name by itself
// in the folder opened before (openat with O_PATH | O_NOFOLLOW), checks it,
// and follows a link by walking its target's names in turn, from "/" or from
// the link's folder, at most 40 links as the kernel does. ".." goes back to
// the folder walked before, as the kernel's lookup does. realpath and lstat
// of whole paths are not used: each resolves the path anew, so what they
// describe need not be what is opened next.
#include "util/path_trust.h"

#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "util/utf8_codec.h"

namespace trellis {
namespace {

constexpr uint32_t kRoot = 0;
constexpr int kMaxLinks = 40;  // the kernel's MAXSYMLINKS: one more is ELOOP

// The names of `path` in order, without empty ones ("a//b", a trailing '/').
std::vector<std::string> namesOf(const std::string& path) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) names.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return names;
}

// The folders open from "/" down to where the next name is looked up, and
// the path they were reached by, for naming a culprit.
class FolderWalk {
public:
    explicit FolderWalk(UniqueFd root) { folders.push_back(std::move(root)); }

    const UniqueFd& current() const { return folders.back(); }
    std::string pathOf(const std::string& name) const { return walked + "/" + name; }

    void enter(UniqueFd folder, const std::string& name) {
        marks.push_back(walked.size());
        walked += "/" + name;
        folders.push_back(std::move(folder));
    }
    void up() {
        if (folders.size() == 1) return;  // ".." of "/" is "/"
        folders.pop_back();
        walked.resize(marks.back());
        marks.pop_back();
    }
    void backToRoot() {
        while (folders.size() > 1) up();
    }
    UniqueFd takeCurrent() { return std::move(folders.back()); }

private:
    std::vector<UniqueFd> folders;
    std::vector<std::size_t> marks;  // walked's length before each folder was entered
    std::string walked;              // "" for "/"
};

PathTrustResult replaceable(const std::string& culprit) {
    PathTrustResult result;
    result.trust = PathTrust::Replaceable;
    result.culprit = trellis::toUtf16(culprit.c_str());
    return result;
}

PathTrustResult missing(int error) {
    PathTrustResult result;
    result.file.error = error;
    return result;
}

PathTrustResult trusted(UniqueFd file) {
    PathTrustResult result;
    result.trust = PathTrust::Trusted;
    result.file.fd = std::move(file);
    return result;
}

// The path to walk: absolute, a relative one joined to the current folder.
bool absolutePathOf(const std::string& given, std::string& out) {
    if (!given.empty() && given[0] == '/') {
        out = given;
        return true;
    }
    const std::string folder = currentFolder();
    if (folder.empty()) return false;
    out = folder + "/" + given;
    return true;
}

}  // namespace

bool othersCouldReplace(const FileFacts& facts, uint32_t user) {
    if (facts.owner != user && facts.owner != kRoot) return true;
    if (facts.isLink) return false;
    if ((facts.mode & (S_IWGRP | S_IWOTH)) == 0) return false;
    // In a sticky folder only a file's owner may rename or remove it.
    return !(facts.isFolder && facts.owner == kRoot && (facts.mode & S_ISVTX) != 0);
}

PathTrustResult checkPathTrust(const std::u16string& path, uint32_t user) {
    const std::string given = trellis::fromUtf16(path.c_str());
    std::string absolute;
    if (given.empty() || !absolutePathOf(given, absolute)) return missing(ENOENT);

    OpenedFile root = openRootFolder();
    if (!root.fd.valid()) return missing(root.error);
    if (othersCouldReplace(factsOf(root.fd), user)) return replaceable("/");
    FolderWalk walk(std::move(root.fd));

    const std::vector<std::string> names = namesOf(absolute);
    std::deque<std::string> pending(names.begin(), names.end());
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.front());
        pending.pop_front();
        if (name == ".") continue;
        if (name == "..") {
            walk.up();
            continue;
        }
        OpenedFile entry = openEntry(walk.current(), name);
        if (!entry.fd.valid()) return missing(entry.error);
        const FileFacts facts = factsOf(entry.fd);
        if (!facts.exists) return missing(ENOENT);
        if (othersCouldReplace(facts, user)) return replaceable(walk.pathOf(name));
        if (facts.isLink) {
            std::string target;
            if (++links > kMaxLinks) return missing(ELOOP);
            if (const int error = linkTargetOf(entry.fd, target); error != 0) return missing(error);
            if (target.empty()) return missing(ENOENT);
            if (target[0] == '/') walk.backToRoot();
            const std::vector<std::string> targetNames = namesOf(target);
            pending.insert(pending.begin(), targetNames.begin(), targetNames.end());
        } else if (facts.isFolder) {
            walk.enter(std::move(entry.fd), name);
        } else if (!pending.empty()) {
            return missing(ENOTDIR);  // a file where a folder should be
        } else {
            return trusted(std::move(entry.fd));
        }
    }
    return trusted(walk.takeCurrent());  // the path names a folder
}

}  // namespace trellis
