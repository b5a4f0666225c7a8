// The per-thread memory of the XML to JSON conversion: made on a thread's
// first conversion, emptied (not freed) after each one, trimmed past the
// limit to what the recent conversions needed, freed at thread exit and when
// the library is unloaded.
#include "xml/xml_to_json_memory.h"

#include "xml/xml_to_json.h"

namespace trellis {
namespace {

// Every thread's set; a static of this library, so unloading it frees them.
ThreadMemory<XmlToJsonMemory>& threadSets() {
    static ThreadMemory<XmlToJsonMemory> sets;
    return sets;
}

// The arena of the parse running on this thread; rapidxml's pool hands its
// allocation function no context. A plain pointer: it pins nothing.
thread_local KeptArena* parseArena = nullptr;

void* allocateNodePool(std::size_t size) { return parseArena->allocate(size); }

// The pool's blocks go back with the arena, so the pool frees nothing.
void keepNodePool(void*) {}

class ParseArenaScope {
public:
    explicit ParseArenaScope(KeptArena& arena) : outer_(parseArena) { parseArena = &arena; }
    ~ParseArenaScope() { parseArena = outer_; }
    ParseArenaScope(const ParseArenaScope&) = delete;
    ParseArenaScope& operator=(const ParseArenaScope&) = delete;

private:
    KeptArena* outer_;
};

// A part keeps what it holds while that is at most twice its recent need,
// and 1 MB more: sizes that vary a little do not free and fault in again.
bool keepsTooMuch(std::size_t kept, std::size_t need) {
    constexpr std::size_t kSlack = 1u << 20;
    return kept > kSlack && kept - kSlack > 2 * need;
}

}  // namespace

void RecentNeeds::record(const XmlToJsonNeeds& needs, Clock::time_point end) {
    recent_[next_] = Conversion{needs, end};
    next_ = (next_ + 1) % recent_.size();
    if (count_ < recent_.size()) ++count_;
}

XmlToJsonNeeds RecentNeeds::largest(Clock::time_point now) const {
    XmlToJsonNeeds most;
    const auto oldest = now - std::chrono::seconds(kXmlToJsonRecentSeconds);
    for (std::size_t i = 0; i < count_; ++i) {
        const Conversion& conversion = recent_[i];
        if (conversion.end < oldest) continue;
        const XmlToJsonNeeds& needs = conversion.needs;
        if (needs.utf8 > most.utf8) most.utf8 = needs.utf8;
        if (needs.nodes > most.nodes) most.nodes = needs.nodes;
        if (needs.output > most.output) most.output = needs.output;
        if (needs.scratch > most.scratch) most.scratch = needs.scratch;
    }
    return most;
}

XmlToJsonMemory::Lease::Lease() : ThreadMemory<XmlToJsonMemory>::Lease(threadSets()) {}

std::size_t XmlToJsonMemory::keptBytesOfThisThread() {
    return threadSets().ofThisThread().keptBytes();
}

const XmlDocument& XmlToJsonMemory::parse(char* text) {
    if (document_ == nullptr) {
        document_ = std::make_unique<XmlDocument>();
        document_->set_allocator(&allocateNodePool, &keepNodePool);
    }
    const ParseArenaScope scope(arena_);
    document_->parse<0>(text);
    return *document_;
}

JsonOutput& XmlToJsonMemory::output(std::size_t expectedBytes) {
    output_.prepare(expectedBytes);
    return output_;
}

void XmlToJsonMemory::endUse() noexcept {
    const XmlToJsonNeeds needs{utf8Copy_.prepared(), arena_.usedBytes(), output_.needed(),
                               scratch_.mostBytes};
    // The document's nodes live in the arena: cleared before it is rewound.
    if (document_ != nullptr) document_->clear();
    utf8Copy_.clear();
    arena_.rewind();
    scratch_.clear();
    output_.clear();
    const auto now = RecentNeeds::Clock::now();
    recent_.record(needs, now);
    if (keptBytes() > kMaxXmlToJsonKeptBytes) trim(recent_.largest(now));
}

void XmlToJsonMemory::trim(const XmlToJsonNeeds& recent) {
    if (keepsTooMuch(utf8Copy_.capacity(), recent.utf8)) utf8Copy_.release();
    if (keepsTooMuch(arena_.keptBytes(), recent.nodes)) arena_.trimTo(recent.nodes);
    if (keepsTooMuch(scratch_.capacityBytes(), recent.scratch)) scratch_.release();
    if (keepsTooMuch(output_.capacity(), recent.output)) output_.release();
}

std::size_t XmlToJsonMemory::keptBytes() const {
    std::size_t bytes = utf8Copy_.capacity() + arena_.keptBytes() + scratch_.capacityBytes();
    if (document_ != nullptr) bytes += sizeof(XmlDocument);
    return bytes + output_.capacity();
}

}  // namespace trellis
