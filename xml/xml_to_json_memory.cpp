// The per-thread memory of the XML to JSON conversion: made on a thread's
// first conversion, emptied (not freed) after each one, given up past the
// limit, at thread exit and when the library is unloaded.
#include "xml/xml_to_json_memory.h"

#include "util/thread_memory.h"
#include "xml/xml_to_json.h"

namespace trellis {
namespace {

// The pool's blocks go back with the arena, so the pool frees nothing.
void keepNodePool(void*) {}

// Every thread's set; a static of this library, so unloading it frees them.
ThreadMemory<XmlToJsonMemory>& threadSets() {
    static ThreadMemory<XmlToJsonMemory> sets;
    return sets;
}

}  // namespace

XmlToJsonMemory::Lease::Lease() : memory_(&XmlToJsonMemory::ofThisThread()) {}

XmlToJsonMemory::Lease::~Lease() { memory_->endConversion(); }

XmlToJsonMemory& XmlToJsonMemory::ofThisThread() { return threadSets().ofThisThread(); }

std::size_t XmlToJsonMemory::keptBytesOfThisThread() { return ofThisThread().keptBytes(); }

void* XmlToJsonMemory::allocateNodePool(std::size_t size) {
    return ofThisThread().arena().allocate(size);
}

XmlDocument& XmlToJsonMemory::document() {
    if (document_ == nullptr) {
        document_ = std::make_unique<XmlDocument>();
        document_->set_allocator(&allocateNodePool, &keepNodePool);
    }
    return *document_;
}

void XmlToJsonMemory::endConversion() {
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
