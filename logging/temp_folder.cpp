// The temporary folder: the user's own cache folder unless $TMPDIR names one.
#include "logging/temp_folder.h"

#include "util/string_utils.h"

namespace brio {
namespace {

constexpr char SharedTemporaryFolder[] = "/tmp";

bool isAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

// The UTF-16 form of `native`, when it converts back to exactly `native`.
bool exactUtf16(const std::string& native, std::u16string& converted) {
    std::u16string wide;
    if (!trellis::StringUtils::UTF8ToNative(native.c_str(), wide)) return false;
    if (trellis::StringUtils::ToUTF8(wide) != native) return false;
    converted.swap(wide);
    return true;
}

// `path` without the slashes at its end ("/" stays): lstat of "link/" would
// look through the link.
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// A folder of this user that is no link, made (without its parents) when
// missing; its UTF-16 name into `folder`.
bool usableOwnFolder(LogEnv& env, const std::string& native, std::u16string& folder) {
    std::u16string path;
    if (!exactUtf16(withoutTrailingSlashes(native), path)) return false;
    PathFacts facts = env.inspect(path);
    if (!facts.exists) {
        if (!env.createFolder(path)) return false;
        facts = env.inspect(path);  // what is there now, whoever made it
    }
    if (!facts.exists || facts.isLink || !facts.isFolder || facts.ownedByOtherUser) return false;
    folder.swap(path);
    return true;
}

bool cacheFolder(LogEnv& env, std::u16string& folder) {
    std::string value;
    if (env.environmentValue("XDG_CACHE_HOME", value) && isAbsolute(value) &&
        usableOwnFolder(env, value, folder)) {
        return true;
    }
    if (!env.environmentValue("HOME", value) || !isAbsolute(value)) return false;
    const std::string home = withoutTrailingSlashes(value);
    return usableOwnFolder(env, (home == "/" ? "" : home) + "/.cache", folder);
}

}  // namespace

bool temporaryFolder(LogEnv& env, std::u16string& folder) {
    std::string native;
    if (env.environmentValue("TMPDIR", native) && isAbsolute(native)) {
        if (native.back() != '/') native.push_back('/');
        return exactUtf16(native, folder);
    }
    std::u16string found;
    if (!cacheFolder(env, found) && !exactUtf16(SharedTemporaryFolder, found)) return false;
    if (found.back() != u'/') found.push_back(u'/');
    folder.swap(found);
    return true;
}

}  // namespace brio
