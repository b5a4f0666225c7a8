// The per-thread memory of the XML to JSON conversion: made on a thread's
// first conversion, emptied (not freed) after each one, given up past the
// limit, at thread exit and when the library is unloaded.
#include "xml/xml_to_json_memory.h"

#include <pthread.h>

#include <unordered_set>

#include "util/mutex.h"
#include "xml/xml_to_json.h"

namespace trellis {
namespace {

// The pool's blocks go back with the arena, so the pool frees nothing.
void keepNodePool(void*) {}

// Every thread's set, on a key whose destructor gives a set back when its
// thread exits. The registry itself is a static of this library, so it is
// destroyed when the library is unloaded: it deletes the key first (no
// thread's exit calls into unmapped code afterwards) and then frees the sets
// of the threads still running, which no longer convert by then.
class ThreadSets {
public:
    ThreadSets() { keyMade = ::pthread_key_create(&key, &ThreadSets::threadExits) == 0; }

    ~ThreadSets() {
        if (keyMade) ::pthread_key_delete(key);
        const MutexLock guard(lock);
        for (XmlToJsonMemory* memory : sets) delete memory;
        sets.clear();
    }

    ThreadSets(const ThreadSets&) = delete;
    ThreadSets& operator=(const ThreadSets&) = delete;

    static ThreadSets& instance() {
        static ThreadSets registry;
        return registry;
    }

    XmlToJsonMemory& ofThisThread() {
        // A plain pointer: a thread_local without a destructor pins nothing.
        thread_local XmlToJsonMemory* current = nullptr;
        if (current != nullptr) return *current;
        auto* memory = new XmlToJsonMemory;
        {
            const MutexLock guard(lock);
            sets.insert(memory);
        }
        if (keyMade) ::pthread_setspecific(key, memory);
        current = memory;
        return *memory;
    }

private:
    static void threadExits(void* memory) {
        instance().giveBack(static_cast<XmlToJsonMemory*>(memory));
    }

    void giveBack(XmlToJsonMemory* memory) {
        {
            const MutexLock guard(lock);
            if (sets.erase(memory) == 0) return;
        }
        delete memory;
    }

    pthread_key_t key{};
    bool keyMade = false;
    Mutex lock;
    std::unordered_set<XmlToJsonMemory*> sets GUARDED_BY(lock);
};

}  // namespace

XmlToJsonMemory::Lease::Lease() : memory_(&XmlToJsonMemory::ofThisThread()) {}

XmlToJsonMemory::Lease::~Lease() { memory_->endConversion(); }

XmlToJsonMemory& XmlToJsonMemory::ofThisThread() { return ThreadSets::instance().ofThisThread(); }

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
