// Path texts of the log file target.
#include "logging/log_paths.h"

namespace brio {
namespace {

// Cuts a path at two offsets, the start of its file name and the start of its extension, and joins
// the pieces anew. The functions with an `out` parameter make their checks before they assign it,
// so a refusal leaves the caller's text as it was.
constexpr char16_t Slash = u'/';

std::size_t fileNameStart(const std::u16string& path) {
    const std::size_t slash = path.rfind(Slash);
    return slash == std::u16string::npos ? 0 : slash + 1;
}

// A dot before the file name belongs to a folder: "a.b/c" yields size(), hence an empty extension.
// A leading dot counts, so ".trace" is all extension.
std::size_t extensionStart(const std::u16string& path) {
    const std::size_t dot = path.rfind(u'.');
    return dot == std::u16string::npos || dot < fileNameStart(path) ? path.size() : dot;
}

}  // namespace

std::u16string folderPart(const std::u16string& path) {
    const std::size_t slash = path.rfind(Slash);
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

std::u16string fileNamePart(const std::u16string& path) { return path.substr(fileNameStart(path)); }

std::u16string extensionOf(const std::u16string& path) { return path.substr(extensionStart(path)); }

std::u16string withoutExtension(const std::u16string& path) {
    return path.substr(0, extensionStart(path));
}

bool replaceExtension(const std::u16string& path, const std::u16string& extension,
                      std::u16string& out) {
    if (fileNameStart(path) == path.size()) return false;
    out = withoutExtension(path) + extension;
    return true;
}

bool replaceFileName(const std::u16string& path, const std::u16string& name, std::u16string& out) {
    const std::size_t start = fileNameStart(path);
    // A start of 0 means there is no "/". "/a" starts at 1 and is accepted, giving "/b" for the
    // name "b".
    if (start == 0 || name.empty()) return false;
    out = path.substr(0, start) + name;
    return true;
}

bool joinPath(const std::u16string& folder, const std::u16string& name, std::u16string& out) {
    if (folder.empty() || name.empty() || name.find(Slash) != std::u16string::npos) return false;
    out = folder.back() == Slash ? folder + name : folder + Slash + name;
    return true;
}

}  // namespace brio
