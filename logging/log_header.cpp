// The header block: the system's name, kernel version and build, the product
// language, the bitness and the product executable's version.
#include "logging/log_header.h"

#include <climits>

#include "logging/language_preference.h"
#include "logging/os_facts.h"
#include "util/file_utils.h"
#include "util/string_utils.h"

namespace brio {
namespace {

// Gathers facts about the system and the product into a LogHeader. The overload taking a LogEnv
// collects the sources and hands them to the other, which formats them and can therefore be run
// with chosen values.
constexpr std::size_t kRuleLength = 78;
constexpr char16_t kProductExecutable[] = u"VTS/Tessera";

// Widens byte by byte, which is right for ASCII only; text that may hold other characters must go
// through UTF8ToNative.
std::u16string asciiToNative(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

std::u16string productExecutablePath() {
    std::u16string folder;
    if (!trellis::FileUtils::GetProductFolder(folder) || folder.empty()) {
        return std::u16string();
    }
    return folder + u"/" + kProductExecutable;
}

}  // namespace

std::u16string osVersionText(int32_t major, int32_t minor, int32_t servicePack) {
    return asciiToNative(std::to_string(major) + "." + std::to_string(minor) + "." +
                         std::to_string(servicePack));
}

void buildLogHeader(LogHeader& header, const OsFacts& os, const std::u16string& language,
                    const std::u16string& productExecutable) {
    const KernelVersion kernel = parseKernelRelease(os.kernelRelease);
    // The parentheses matter: braces would build a string of two characters instead of 78
    // asterisks.
    const std::u16string rule(kRuleLength, u'*');

    // A missing executable has no version either.
    std::u16string productVersion;
    if (!productExecutable.empty() &&
        trellis::FileUtils::GetFileVersionString(productExecutable, productVersion)) {
        header.entries[u"VTS Version: "] = productVersion;
    }
    header.banner = rule;
    // Indexing the map creates the entry before the conversion runs, so the label is present
    // whatever the conversion returns.
    trellis::StringUtils::UTF8ToNative(osDisplayName(os).c_str(), header.entries[u"OS Name: "]);
    header.entries[u"OS Version: "] = osVersionText(kernel.major, kernel.minor, kernel.patch);
    header.entries[u"OS Locale: "] = language;
    // Pointer size of this build, not of the kernel: 8 bytes times 8 bits gives "64".
    header.entries[u"Bit: "] = asciiToNative(std::to_string(sizeof(void*) * CHAR_BIT));
    header.entries[u"OS Build Version: "] = asciiToNative(kernel.build);
    header.footer = rule;
}

void buildLogHeader(LogEnv& env, LogHeader& header) {
    std::u16string language;
    languagePreference(env, language);
    buildLogHeader(header, readOsFacts(env), language, productExecutablePath());
}

}  // namespace brio
