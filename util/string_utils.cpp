// StringUtils: UTF-16 <-> UTF-8 conversions and the bounded copy. Each
// conversion is the codec's, in one pass; the output is changed only once the
// memory for the result is had, so a failed conversion leaves it as it was.
#include "util/string_utils.h"

#include <cerrno>
#include <exception>

#include "util/log_channel.h"
#include "util/log_level.h"
#include "util/utf8_codec.h"

namespace trellis::StringUtils {
namespace {

constexpr const char16_t* Category = u"StringUtils";
constexpr const char16_t* ToUtf8AllocationFailure =
    u"Error allocating memory while converting Native string to UTF8 string";
constexpr const char16_t* ToNativeAllocationFailure =
    u"Error allocating memory while converting UTF8 string to Native string";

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
    return convertInto(
        output, [&input] { return trellis::fromUtf16UpToNul(input); }, ToUtf8AllocationFailure);
}

bool NativeToUTF8(const std::u16string& input, TextBuffer& output) {
    const char16_t* begin = input.data();
    const char16_t* end = begin + input.size();
    try {
        // Three bytes at most for each unit, and the NUL.
        char* text = output.prepare(3 * input.size() + 1);
        char* written = trellis::encodeUpToNul(begin, end, text);
        *written = '\0';
        output.setSize(static_cast<std::size_t>(written - text));
        return true;
    } catch (const std::exception&) {
        utilityLog(LogLevel::Warn, Category, ToUtf8AllocationFailure);
        return false;
    }
}

std::string ToUTF8(const std::u16string& input) {
    std::string output;
    NativeToUTF8(input, output);
    return output;
}

bool UTF8ToNative(const char* input, std::u16string& output) {
    if (input == nullptr) {
        utilityLog(LogLevel::Warn, Category,
                   u"Failed to convert MultiByteToWideChar. ErrorCode::%d", EINVAL);
        return false;
    }
    return UTF8ToNative(std::string_view(input), output);
}

bool UTF8ToNative(std::string_view input, std::u16string& output) {
    input = input.substr(0, input.find('\0'));
    // Never more units than bytes: with that much room the decoding cannot
    // fail, so it may go straight into `output`.
    if (output.capacity() >= input.size()) {
        output.clear();
        trellis::appendDecoded(input, output);
        return true;
    }
    return convertInto(
        output,
        [input] {
            std::u16string converted;
            converted.reserve(input.size());
            trellis::appendDecoded(input, converted);
            return converted;
        },
        ToNativeAllocationFailure);
}

bool StrCpy(char16_t* dst, int32_t dstCount, const char16_t* src, int32_t srcCount) {
    if (dst == nullptr || src == nullptr) {
        utilityLog(LogLevel::Warn, Category,
                   u"srcPtr or dstPtr is foubd NULL in StringUtils::StrCpy");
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
