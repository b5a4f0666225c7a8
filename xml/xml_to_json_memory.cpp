// The per-thread memory of the XML to JSON conversion: made on a thread's
// first conversion, emptied (not freed) after each one, given up past the
// limit, at thread exit and when the library is unloaded.
#include "xml/xml_to_json_memory.h"

#include "xml/xml_to_json.h"

namespace trellis {
namespace {

// Every thread's set; a static of this library, so unloading it frees them.
ThreadMemory<XmlToJsonMemory>& threadSets() {
    static ThreadMemory<XmlToJsonMemory> sets;
    return sets;
}

// The arena of the set whose document parses on this thread: rapidxml's pool
// hands its allocation function no context, and a conversion inside another
// has a set of its own. A plain pointer: a thread_local without a destructor
// pins nothing.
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

}  // namespace

XmlToJsonMemory::Lease::Lease() : ThreadMemory<XmlToJsonMemory>::Lease(threadSets()) {}

std::size_t XmlToJsonMemory::keptBytesOfThisThread() {
    return threadSets().ofThisThread().keptBytes();
}

XmlDocument& XmlToJsonMemory::parse(char* text) {
    if (document_ == nullptr) {
        document_ = std::make_unique<XmlDocument>();
        document_->set_allocator(&allocateNodePool, &keepNodePool);
    }
    const ParseArenaScope scope(arena_);
    document_->parse<0>(text);
    return *document_;
}

void XmlToJsonMemory::endUse() noexcept {
    // The document's nodes live in the arena: cleared before it is rewound.
    if (document_ != nullptr) document_->clear();
    output_.clear();
    arena_.rewind();
    if (keptBytes() > kMaxXmlToJsonKeptBytes) release();
}

std::size_t XmlToJsonMemory::keptBytes() const {
    std::size_t bytes = utf8Copy_.capacity() + arena_.keptBytes();
    if (document_ != nullptr) bytes += sizeof(XmlDocument);
    return bytes + output_.capacity();
}

void XmlToJsonMemory::release() {
    utf8Copy_.release();
    document_.reset();
    arena_.release();
    output_.release();
}

}  // namespace trellis
