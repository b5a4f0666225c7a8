// Texts and time stamps of the kestrel tool's lines.
#include "kestrel/tool/output_text.h"

#include <time.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "util/quoted_text.h"
#include "util/utf8_codec.h"

namespace kestrel {

// Turns text and times into what a line of output may hold. Text is tested by isPrintable(), and
// shownText() and shownLine() pass it through or quote it on that result, the first being
// stricter. Times start as a Moment with both clocks read together; timeStamp() then picks the
// wall clock for ISO stamps or the monotonic one for relative stamps.
bool isPrintable(const std::string& text) {
    if (!trellis::isWellFormed(text)) return false;
    const std::u16string wide = trellis::toUtf16(text.c_str());
    return std::none_of(wide.begin(), wide.end(), [](char16_t unit) {
        return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || unit == 0x2028 || unit == 0x2029;
    });
}

std::string shownText(const std::string& text) {
    // An empty text is quoted so that its table cell stays visible, and a blank is quoted so that
    // one cell can't be read as two.
    const bool plain =
        !text.empty() && isPrintable(text) && text.find_first_of(" \"\\") == std::string::npos;
    return plain ? text : trellis::quoted(text);
}

std::string shownLine(const std::string& text) {
    return isPrintable(text) ? text : trellis::quoted(text);
}

std::size_t displayWidth(const std::string& text) {
    // Counts every byte except UTF-8 continuation bytes (10xxxxxx), so C3 A9 counts as one.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

Moment momentNow() {
    timespec real{};
    timespec mono{};
    clock_gettime(CLOCK_REALTIME, &real);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    return {static_cast<int64_t>(real.tv_sec) * 1'000'000 + real.tv_nsec / 1000,
            static_cast<int64_t>(mono.tv_sec) * 1'000'000 + mono.tv_nsec / 1000};
}

std::string isoTime(int64_t realtimeUsec) {
    int64_t seconds = realtimeUsec / 1'000'000;
    int64_t micros = realtimeUsec % 1'000'000;
    // Division truncates toward zero, so times before the epoch need a borrow: -1 gives second 0
    // and micros -1, which become second -1 and micros 999999.
    if (micros < 0) {
        micros += 1'000'000;
        --seconds;
    }
    const auto clock = static_cast<time_t>(seconds);
    tm local{};
    if (localtime_r(&clock, &local) == nullptr) return "?";
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff;
    // The sign is printed separately, so the parts must be non-negative: -12600 gives "-03:30".
    const long magnitude = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text, "%s.%06" PRId64 "%c%02ld:%02ld", date, micros,
                  offset < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
    return text;
}

std::string relativeTime(const Moment& at, const Moment& start) {
    // A moment before the start shows as "+0.000000".
    const int64_t elapsed = std::max<int64_t>(at.monotonicUsec - start.monotonicUsec, 0);
    char text[48];
    std::snprintf(text, sizeof text, "+%" PRId64 ".%06" PRId64, elapsed / 1'000'000,
                  elapsed % 1'000'000);
    return text;
}

std::string timeStamp(TimeFormat format, const Moment& at, const Moment& start) {
    switch (format) {
        case TimeFormat::Iso: return isoTime(at.realtimeUsec);
        case TimeFormat::Relative: return relativeTime(at, start);
        case TimeFormat::None: break;
    }
    return {};
}

}  // namespace kestrel
