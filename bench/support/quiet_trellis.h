// The benchmarks' Trellis: libTrellis.so loaded by a TestHost whose host
// answers nothing and logs nothing, next to the messaging library that does
// nothing (quiet_kestrel.cpp), so that a figure is Trellis's own work. The
// rows that stand beside Trellis call the same quiet host functions and the
// same library's sendMessage (QuietKestrel). One thread.
#pragma once

#include <memory>
#include <string>

#include "bench/support/numbered.h"
#include "tests/support/test_host.h"
#include "trellis/kestrel_wrapper.h"

namespace trellis::bench {

// The host's functions: no answer, no record.
const char16_t* quietSend(CommandArgs* args, HostReleaseFn* release);
int quietLog(int32_t level, const char16_t* source, const char16_t* category,
             const char16_t* extra1, const char16_t* extra2, const char16_t* format, ...);

// The quiet messaging library, opened from `path` (by default the built
// one); its sendMessage and its delivery to the registered callback.
class QuietKestrel {
public:
    explicit QuietKestrel(const std::string& path = builtPath());
    ~QuietKestrel();
    QuietKestrel(const QuietKestrel&) = delete;
    QuietKestrel& operator=(const QuietKestrel&) = delete;

    static std::string builtPath();

    KestrelSendMessageFn sendMessage = nullptr;
    // Calls the callback that Trellis gave initializeKestrel.
    int32_t (*deliver)(KestrelMessage* message) = nullptr;

private:
    void* library = nullptr;
};

class QuietTrellis {
public:
    // Loaded and initialised with the test host's default start-up document;
    // aborts the program when that fails, since no figure would mean anything.
    QuietTrellis();
    ~QuietTrellis();
    QuietTrellis(const QuietTrellis&) = delete;
    QuietTrellis& operator=(const QuietTrellis&) = delete;

    const char16_t* processMessage(CommandArgs& args);
    // A registration command of `applet` for `type`.
    void registerApplet(const std::u16string& type, const std::u16string& applet);

    QuietKestrel& kestrel() { return *messaging; }

private:
    test::TestHost host{test::TestHostOptions{test::KestrelVariant::None}};
    InitializationStructure services{};
    TrellisProcessMessageFn processMessageFn = nullptr;
    std::unique_ptr<QuietKestrel> messaging;
};

}  // namespace trellis::bench
