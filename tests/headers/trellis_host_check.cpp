// trellis_host.h alone, from C++20: the same declarations with C linkage.
#include "trellis/trellis_host.h"

#include <type_traits>

namespace {

const char16_t* answerNothing(CommandArgs*, HostReleaseFn* release) {
    *release = nullptr;
    return u"";
}

static_assert(std::is_standard_layout_v<CommandArgs>);
static_assert(std::is_trivially_copyable_v<InitializationStructure>);
static_assert(std::is_same_v<decltype(&initialize), TrellisInitializeFn>);
static_assert(std::is_same_v<decltype(&processMessage), TrellisProcessMessageFn>);
static_assert(std::is_same_v<decltype(&finalize), TrellisFinalizeFn>);

}  // namespace

int trellisHostCheckCpp();

int trellisHostCheckCpp() {
    InitializationStructure services{nullptr, answerNothing, nullptr, nullptr, nullptr};
    CommandArgs command{};
    command.version = 3;
    return (services.sendToHost != nullptr) + command.version + TRELLIS_LOG_WARN;
}
