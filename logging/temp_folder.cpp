// The temporary folder.
#include "logging/temp_folder.h"

#include "util/string_utils.h"

namespace brio {

bool temporaryFolder(LogEnv& env, std::u16string& folder) {
    std::string native;
    if (!env.environmentValue("TMPDIR", native) || native.empty() || native[0] != '/') {
        native = "/tmp";
    }
    if (native.back() != '/') native.push_back('/');
    std::u16string converted;
    if (!trellis::StringUtils::UTF8ToNative(native.c_str(), converted)) return false;
    if (trellis::StringUtils::ToUTF8(converted) != native) return false;
    folder.swap(converted);
    return true;
}

}  // namespace brio
