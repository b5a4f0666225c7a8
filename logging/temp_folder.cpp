// The temporary folder.
#include "logging/temp_folder.h"

#include <cstdlib>

#include "util/string_utils.h"

namespace brio {

bool temporaryFolder(std::u16string& folder) {
    const char* fromEnvironment = std::getenv("TMPDIR");
    std::string native = (fromEnvironment != nullptr && fromEnvironment[0] == '/')
                             ? std::string(fromEnvironment)
                             : std::string("/tmp");
    if (native.back() != '/') native.push_back('/');
    std::u16string converted;
    if (!trellis::StringUtils::UTF8ToNative(native.c_str(), converted)) return false;
    if (trellis::StringUtils::ToUTF8(converted) != native) return false;
    folder.swap(converted);
    return true;
}

}  // namespace brio
