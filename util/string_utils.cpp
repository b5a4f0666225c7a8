// StringUtils: UTF-16 <-> UTF-8 conversions and the bounded copy. Each
// conversion is the codec's (which measures first, then fills one buffer of
// the exact size); its result becomes the output only when the whole
// conversion succeeded.
#include "util/string_utils.h"

#include <cerrno>
#include <exception>

#include "util/log_channel.h"
#include "util/log_level.h"
#include "util/utf8_codec.h"

namespace trellis::StringUtils {
namespace {

constexpr const char16_t* Category = u"StringUtils";

// Swaps the result of `convert` into `output`; when memory runs out, logs
// `allocationFailure` and leaves `output` untouched.
template <typename Text, typename Convert>
bool convertInto(Text& output, Convert convert, const char16_t* allocationFailure) {
    try {
        Text converted = convert();
        output.swap(converted);
        return true;
    } catch (const std::exception&) {
        utilityLog(LogLevel::Warn, Category, allocationFailure);
        return false;
    }
}

}  // namespace

bool NativeToUTF8(const std::u16string& input, std::string& output) {
    return convertInto(output, [&input] { return utf8::fromUtf16(input.c_str()); },
                       u"Error allocating memory while converting Native string to UTF8 string");
}

std::string ToUTF8(const std::u16string& input) {
    std::string output;
    NativeToUTF8(input, output);
    return output;
}

bool UTF8ToNative(const char* input, std::u16string& output) {
    if (input == nullptr) {
        utilityLog(LogLevel::Warn, Category, u"Failed to convert MultiByteToWideChar. ErrorCode::%d",
                   EINVAL);
        return false;
    }
    return convertInto(output, [input] { return utf8::toUtf16(input); },
                       u"Error allocating memory while converting UTF8 string to Native string");
}

bool StrCpy(char16_t* dst, int32_t dstCount, const char16_t* src, int32_t srcCount) {
    if (dst == nullptr || src == nullptr) {
        utilityLog(LogLevel::Warn, Category, u"srcPtr or dstPtr is foubd NULL in StringUtils::StrCpy");
        return false;
    }
    if (dstCount == 0 || srcCount == 0) {
        utilityLog(LogLevel::Warn, Category,
                   u"Destination or source length is zero in StringUtils::StrCpy");
        return false;
    }
    const int32_t count = dstCount > srcCount ? srcCount : dstCount - 1;
    // The bounded copy refuses what a negative count would make of it; the
    // buffer stays as it was.
    if (dstCount < 0 || count < 0) {
        utilityLog(LogLevel::Warn, Category, u"Failed to Copy SrcStr to DestStr error:%d", EINVAL);
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        dst[i] = src[i];
        if (src[i] == 0) break;
    }
    dst[count] = 0;
    return true;
}

}  // namespace trellis::StringUtils
