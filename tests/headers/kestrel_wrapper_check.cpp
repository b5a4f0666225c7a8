// kestrel_wrapper.h alone, from C++20: the same declarations with C linkage.
#include "trellis/kestrel_wrapper.h"

#include <type_traits>

namespace {

int32_t onMessage(KestrelMessage* message) { return message == nullptr ? 1 : 0; }

static_assert(std::is_standard_layout_v<KestrelMessage>);
static_assert(std::is_standard_layout_v<KestrelRouteSink>);
// The optional entry point stays outside the list.
static_assert(std::is_same_v<decltype(&setKestrelRouteSource), KestrelSetRouteSourceFn>);
static_assert(std::is_same_v<KestrelRouteSourceFn, int32_t (*)(const KestrelRouteSink*)>);
// The list names each entry point with its own pointer type, all nine.
#define TRELLIS_CHECK_ENTRY_POINT(name, Fn) static_assert(std::is_same_v<decltype(&name), Fn>);
KESTREL_ENTRY_POINTS(TRELLIS_CHECK_ENTRY_POINT)
#undef TRELLIS_CHECK_ENTRY_POINT
#define TRELLIS_COUNT_ENTRY_POINT(name, Fn) +1
static_assert(0 KESTREL_ENTRY_POINTS(TRELLIS_COUNT_ENTRY_POINT) == 9);
#undef TRELLIS_COUNT_ENTRY_POINT

}  // namespace

int kestrelWrapperCheckCpp();

int kestrelWrapperCheckCpp() {
    KestrelMessage message{u"kestrel.SuiteMessage.vtsc.demo.Ping", nullptr, "vtsc.demo.viewer", "",
                           0};
    const KestrelCallback callback = onMessage;
    return callback(&message);
}
