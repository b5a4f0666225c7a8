// LogChannel: one process-wide log-function slot with a fixed source text.
// Every component logs through one of three channels: hostLog (source
// "Trellis": the shell, the message manager, the applet, the router and the
// IPC binding), utilityLog (source "BRIOUtils": XMLParser, StringUtils,
// FileUtils, NativeLibrary) and the messaging library's own (source
// "KestrelWrapper", kestrel/kestrel_log.h). A channel without a function is
// silent. Any thread may log while another swaps the function.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "trellis/trellis_host.h"
#include "util/log_level.h"

namespace trellis {

class LogChannel {
public:
    // Constant-initialised, so a channel is usable from constructor
    // functions that run before any dynamic initialisation.
    explicit constexpr LogChannel(const char16_t* sourceText) noexcept : source(sourceText) {}
    LogChannel(const LogChannel&) = delete;
    LogChannel& operator=(const LogChannel&) = delete;

    void set(HostLogFn fn) noexcept { slot.store(fn, std::memory_order_release); }
    HostLogFn function() const noexcept { return slot.load(std::memory_order_acquire); }

    // One record with this channel's source, `category` and two empty
    // extras. The arguments must be values a C variadic call can carry
    // (numbers and pointers), never std::u16string.
    template <typename... Args>
    void operator()(int32_t level, const char16_t* category, const char16_t* format,
                    Args... args) const {
        static_assert(((std::is_arithmetic_v<Args> || std::is_pointer_v<Args> ||
                        std::is_enum_v<Args>)&&...),
                      "log arguments must be numbers or pointers (use .c_str())");
        if (const HostLogFn fn = function()) fn(level, source, category, u"", u"", format, args...);
    }

private:
    const char16_t* const source;
    std::atomic<HostLogFn> slot{nullptr};
};

// hostLog: the host's logCallback, or the forwarder to Trellis's own logger
// when the host gives none; set by initialize.
extern constinit LogChannel hostLog;

// The utility classes' log: the host's logCallback as initWithHost stored it.
extern constinit LogChannel utilityLog;

}  // namespace trellis
