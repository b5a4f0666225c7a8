// kestrel_wrapper.h alone, from C++20: the same declarations with C linkage.
#include "trellis/kestrel_wrapper.h"

#include <type_traits>

namespace {

int32_t onMessage(KestrelMessage* message) { return message == nullptr ? 1 : 0; }

static_assert(std::is_standard_layout_v<KestrelMessage>);
static_assert(std::is_same_v<decltype(&initializeKestrel), KestrelInitializeFn>);
static_assert(std::is_same_v<decltype(&closeKestrel), KestrelCloseFn>);
static_assert(std::is_same_v<decltype(&sendMessage), KestrelSendMessageFn>);
static_assert(std::is_same_v<decltype(&isAppInstalled), KestrelIsAppInstalledFn>);
static_assert(std::is_same_v<decltype(&isAppRunning), KestrelIsAppRunningFn>);
static_assert(std::is_same_v<decltype(&launchApp), KestrelLaunchAppFn>);
static_assert(std::is_same_v<decltype(&getAppPathLen), KestrelGetAppPathLenFn>);
static_assert(std::is_same_v<decltype(&getAppPath), KestrelGetAppPathFn>);
static_assert(std::is_same_v<decltype(&getProcessId), KestrelGetProcessIdFn>);

}  // namespace

int kestrelWrapperCheckCpp();

int kestrelWrapperCheckCpp() {
    KestrelMessage message{u"kestrel.SuiteMessage.vtsc.demo.Ping", nullptr, "vtsc.demo.viewer", "", 0};
    const KestrelCallback callback = onMessage;
    return callback(&message);
}
