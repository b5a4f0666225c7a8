// trellis_host.h alone, from C++20: the same declarations with C linkage.
#include "trellis/trellis_host.h"

#include <cstddef>
#include <iterator>
#include <type_traits>

namespace {

// The literal lives as long as the program, so a null release function is right: the receiver has
// nothing to give back.
const char16_t* answerNothing(CommandArgs*, HostReleaseFn* release) {
    *release = nullptr;
    return u"";
}

// Standard layout lets offsetof below be used on the struct and keeps its layout shared with C.
static_assert(std::is_standard_layout_v<CommandArgs>);
static_assert(std::is_trivially_copyable_v<InitializationStructure>);
static_assert(std::is_same_v<decltype(&initialize), TrellisInitializeFn>);
static_assert(std::is_same_v<decltype(&processMessage), TrellisProcessMessageFn>);
static_assert(std::is_same_v<decltype(&finalize), TrellisFinalizeFn>);

// The field lists hold every field of CommandArgs once, in its order, each
// with its type and a version the block layout knows.
#define CHECK_TEXT_TYPE(name, since, fresh)                                                     \
    static_assert(std::is_same_v<decltype(CommandArgs::name), const char16_t*> && since >= 1 && \
                  since <= 3);
// The macro supplies its own semicolon, so the list stands alone here and yields one assertion per
// entry.
TRELLIS_COMMAND_TEXT_FIELDS(CHECK_TEXT_TYPE)
#define CHECK_FLAG_TYPE(name, since, fresh) \
    static_assert(std::is_same_v<decltype(CommandArgs::name), uint8_t> && since >= 1 && since <= 3);
TRELLIS_COMMAND_FLAG_FIELDS(CHECK_FLAG_TYPE)

#define CHECK_OFFSET(name, since, fresh) offsetof(CommandArgs, name),
constexpr std::size_t kTextOffsets[] = {TRELLIS_COMMAND_TEXT_FIELDS(CHECK_OFFSET)};
// Each entry expands to an offset and a comma; the comma after the last is allowed in a braced
// list.
constexpr std::size_t kFlagOffsets[] = {TRELLIS_COMMAND_FLAG_FIELDS(CHECK_OFFSET)};

// Strictly ascending, so a field listed twice fails as well as one out of order: {0, 8, 8} gives
// false at i = 2. A single offset passes, as the loop does not run.
template <std::size_t N>
constexpr bool ascending(const std::size_t (&offsets)[N]) {
    for (std::size_t i = 1; i < N; ++i) {
        if (offsets[i] <= offsets[i - 1]) return false;
    }
    return true;
}

// A new field in either list changes these counts, and those in the C check, so both must be
// updated together.
static_assert(std::size(kTextOffsets) == 10 && ascending(kTextOffsets));
static_assert(std::size(kFlagOffsets) == 6 && ascending(kFlagOffsets));
// Version 0 counts as holding the fields of version 1, version 1 lacks those of version 2, and
// version 3 holds its own.
static_assert(TRELLIS_COMMAND_HOLDS(0, 1) && !TRELLIS_COMMAND_HOLDS(1, 2) &&
              TRELLIS_COMMAND_HOLDS(3, 3));

}  // namespace

int trellisHostCheckCpp();

int trellisHostCheckCpp() {
    InitializationStructure services{nullptr, answerNothing, nullptr, nullptr, nullptr};
    CommandArgs command{};
    command.version = 3;
    return (services.sendToHost != nullptr) + command.version + TRELLIS_LOG_WARN;
}
