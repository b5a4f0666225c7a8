// Fuzz target of the UTF-16 formatter (util/wide_format) under the formats the
// system logs with: the fuzzer picks a format and its arguments (UTF-16 and
// UTF-8 texts of any content, null ones included, and any integers), and the
// output must equal what a plain reading of the format gives.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "util/utf8_codec.h"
#include "util/wide_format.h"

namespace {

using trellis::fuzz::require;

// One format of the system, with its argument kinds in order.
enum class Kind { Wide, Narrow, Int, Unsigned, LongLong };

struct Format {
    const char16_t* text;
    std::vector<Kind> kinds;
};

const std::vector<Format>& systemFormats() {
    using K = Kind;
    static const std::vector<Format> formats = {
        {u"Message received from Core = %s", {K::Wide}},
        {u"handleMsgFromCore: Found internal registered module for type : %s!", {K::Wide}},
        {u"Could not get handle to %s lib function sendMessage() !", {K::Wide}},
        {u"Unable to load library at path: %s. Error: %d", {K::Wide, K::Int}},
        {u"File '%s' is with read-only. Its attribute is: '%d'. UnSetting its read-only attr and "
         u"retry deleting",
         {K::Wide, K::Int}},
        {u"Failed to convert MultiByteToWideChar. ErrorCode::%d", {K::Int}},
        {u"Error Occured. com error:%x system error:%d\n", {K::Unsigned, K::Int}},
        {u"Caught exception in ... getNodeXMLString. com error:%x  system error:%d",
         {K::Unsigned, K::Int}},
        {u"TargetID = %s, TargetVersion = %s, TargetInstance = %s", {K::Wide, K::Wide, K::Wide}},
        {u"TargetAppID = %s, TargetAppVersion = %s", {K::Wide, K::Wide}},
        {u"%u.%u.%u.%u", {K::Unsigned, K::Unsigned, K::Unsigned, K::Unsigned}},
        {u"Lost the session bus: %hs", {K::Narrow}},
        {u"Could not claim the bus name %hs: %hs", {K::Narrow, K::Narrow}},
        {u"A message from %hs was not taken: %hs %hs", {K::Narrow, K::Narrow, K::Narrow}},
        {u"Refused %hs from %hs: %s", {K::Narrow, K::Narrow, K::Wide}},
        {u"%hs from %hs runs as user %u, not as this user", {K::Narrow, K::Narrow, K::Unsigned}},
        {u"%s:%.3d", {K::Wide, K::Int}},  // the record line's time stamp
        {u"%s", {K::Wide}},               // the messaging library's log calls
        {u"Log lock not taken in time. Records dropped: %llu.", {K::LongLong}},
        // The plain directives back to back and followed by flag-like text.
        {u"%d%lld%x%s", {K::Int, K::LongLong, K::Unsigned, K::Wide}},
        {u"%d-5 %lld0 %x# %s+", {K::Int, K::LongLong, K::Unsigned, K::Wide}},
    };
    return formats;
}

// One argument as the fuzzer chose it.
struct Argument {
    Kind kind;
    std::optional<std::u16string> wide;  // nullopt: a null pointer
    std::optional<std::string> narrow;
    int64_t integer = 0;  // an int32_t unless the kind is LongLong
};

Argument consumeArgument(FuzzedDataProvider& data, Kind kind) {
    Argument argument{kind, std::nullopt, std::nullopt, 0};
    const bool isNull = data.ConsumeIntegralInRange<int>(0, 15) == 0;
    switch (kind) {
        case Kind::Wide:
            if (!isNull) argument.wide = trellis::fuzz::consumeWide(data, 64);
            break;
        case Kind::Narrow:
            if (!isNull) argument.narrow = data.ConsumeRandomLengthString(64);
            break;
        case Kind::Int:
        case Kind::Unsigned: argument.integer = data.ConsumeIntegral<int32_t>(); break;
        case Kind::LongLong: argument.integer = data.ConsumeIntegral<int64_t>(); break;
    }
    return argument;
}

// Calls the formatter with the arguments as the C types their kinds name,
// one argument more at each level of the recursion.
template <typename... Passed>
std::u16string callFormatter(const Format& format, const std::vector<Argument>& arguments,
                             std::size_t next, Passed... passed) {
    if (next == arguments.size()) {
        return trellis::formatWideArgs(format.text, passed...);
    }
    if constexpr (sizeof...(Passed) < 4) {
        const Argument& argument = arguments[next];
        switch (argument.kind) {
            case Kind::Wide:
                return callFormatter(format, arguments, next + 1, passed...,
                                     argument.wide ? argument.wide->c_str() : nullptr);
            case Kind::Narrow:
                return callFormatter(format, arguments, next + 1, passed...,
                                     argument.narrow ? argument.narrow->c_str() : nullptr);
            case Kind::Int:
                return callFormatter(format, arguments, next + 1, passed...,
                                     static_cast<int>(argument.integer));
            case Kind::Unsigned:
                return callFormatter(format, arguments, next + 1, passed...,
                                     static_cast<unsigned>(argument.integer));
            case Kind::LongLong:  // read as unsigned by %llu, the same bits
                return callFormatter(format, arguments, next + 1, passed...,
                                     static_cast<long long>(argument.integer));
        }
    }
    require(false, "a format with more than four arguments");
    return {};
}

void appendAscii(std::u16string& out, const char* text) {
    for (; *text != 0; ++text) out.push_back(static_cast<char16_t>(*text));
}

// The plain reading of one of the formats above: literal text as it stands,
// %s %hs %d %u %x %lld %llu %.3d as C printf writes them, null texts as "(null)".
std::u16string expectedOutput(const Format& format, const std::vector<Argument>& arguments) {
    std::u16string out;
    std::size_t next = 0;
    for (const char16_t* p = format.text; *p != 0; ++p) {
        if (*p != u'%') {
            out.push_back(*p);
            continue;
        }
        const Argument& argument = arguments.at(next++);
        char number[32];
        if (p[1] == u's') {
            if (argument.wide) out += trellis::fuzz::untilNul(*argument.wide);
            else out += u"(null)";
            p += 1;
        } else if (p[1] == u'h' && p[2] == u's') {
            if (argument.narrow) trellis::appendDecoded(argument.narrow->c_str(), out);
            else out += u"(null)";
            p += 2;
        } else if (p[1] == u'.' && p[2] == u'3' && p[3] == u'd') {
            std::snprintf(number, sizeof number, "%.3d", static_cast<int>(argument.integer));
            appendAscii(out, number);
            p += 3;
        } else if (p[1] == u'l' && p[2] == u'l' && p[3] == u'd') {
            std::snprintf(number, sizeof number, "%lld", static_cast<long long>(argument.integer));
            appendAscii(out, number);
            p += 3;
        } else if (p[1] == u'l' && p[2] == u'l' && p[3] == u'u') {
            std::snprintf(number, sizeof number, "%llu",
                          static_cast<unsigned long long>(argument.integer));
            appendAscii(out, number);
            p += 3;
        } else if (p[1] == u'd') {
            std::snprintf(number, sizeof number, "%d", static_cast<int>(argument.integer));
            appendAscii(out, number);
            p += 1;
        } else {
            const char* conversion = p[1] == u'u' ? "%u" : "%x";
            std::snprintf(number, sizeof number, conversion,
                          static_cast<unsigned>(argument.integer));
            appendAscii(out, number);
            p += 1;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::vector<Format>& formats = systemFormats();
    const Format& format =
        formats[provider.ConsumeIntegralInRange<std::size_t>(0, formats.size() - 1)];
    std::vector<Argument> arguments;
    for (Kind kind : format.kinds) arguments.push_back(consumeArgument(provider, kind));

    const std::u16string output = callFormatter(format, arguments, 0);
    require(output == expectedOutput(format, arguments), "the formatter's output differs");
    return 0;
}
