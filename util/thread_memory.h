// ThreadMemory<Memory>: one Memory object per thread, for memory a hot path
// keeps from one call to the next (the XML to JSON conversion's buffers, the
// own log's record lines), and the Lease through which a use takes it. Used
// by xml/xml_to_json_memory.cpp and logging/record_memory.cpp, each through a
// static of its own .cpp.
//
// Who owns it: a thread's object is made on its first use and only that
// thread touches it, so no lock guards it. A use inside a use on the same
// thread (a record the log writes while it builds another) gets an object of
// its own, made and freed with its lease. When it is given up: when its
// thread exits, and for every thread at once when the ThreadMemory itself is
// destroyed (a static of the library: when the library is unloaded); what it
// keeps between uses is the Memory type's own rule, applied by its endUse().
// The objects hang on a thread-specific key, not on a C++ thread_local
// object with a destructor: the C++ run time would keep libTrellis.so mapped
// past dlclose for as long as such a thread_local waited for its destructor,
// so a host that unloads and loads Trellis again would get the old instance
// back.
#pragma once

#include <pthread.h>

#include <memory>
#include <unordered_set>
#include <utility>

#include "util/mutex.h"

namespace trellis {

// The untyped part: a key whose value is a thread's slot, and the registry
// of every slot still alive.
class ThreadSlots {
public:
    using Destroy = void (*)(void*);

    explicit ThreadSlots(Destroy destroy);
    // Deletes the key first (no thread's exit calls into this object
    // afterwards), then destroys the objects of the threads still running.
    ~ThreadSlots();
    ThreadSlots(const ThreadSlots&) = delete;
    ThreadSlots& operator=(const ThreadSlots&) = delete;

    // Owns `memory` from now on and destroys it when the calling thread
    // exits (or with this object).
    void adopt(void* memory);

private:
    struct Slot;
    static void threadExits(void* slot);
    void giveBack(Slot* slot);

    const Destroy destroy;
    pthread_key_t key{};
    bool keyMade = false;
    Mutex lock;
    std::unordered_set<Slot*> slots GUARDED_BY(lock);
};

// One ThreadMemory for each Memory type, for the life of the program (a
// static): a thread finds its object through a thread_local pointer of the
// type, which a second ThreadMemory of the type would find stale. Memory is default-constructible
// and has `void endUse() noexcept`, called when a use of the thread's object ends: it empties the
// object and applies the type's limit on what it keeps.
template <typename Memory>
class ThreadMemory {
    struct Entry {
        Memory memory;
        bool inUse = false;
    };

public:
    // One use of the calling thread's object, until the lease ends; the
    // object of a use inside another is made here and freed with the lease.
    // Throws std::bad_alloc when the object cannot be made.
    class Lease {
    public:
        explicit Lease(ThreadMemory& memories) : entry_(&memories.entryOfThisThread()) {
            if (entry_->inUse) {
                own_ = std::make_unique<Memory>();
                memory_ = own_.get();
            } else {
                entry_->inUse = true;
                memory_ = &entry_->memory;
            }
        }
        ~Lease() {
            static_assert(noexcept(std::declval<Memory&>().endUse()), "a use's end cannot fail");
            if (own_ != nullptr) return;
            memory_->endUse();
            entry_->inUse = false;
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        Memory& operator*() const { return *memory_; }
        Memory* operator->() const { return memory_; }

    private:
        Entry* entry_;
        std::unique_ptr<Memory> own_;
        Memory* memory_;
    };

    ThreadMemory() : slots(&destroy) {}

    // The calling thread's object, in use or not; made on its first call.
    // Throws std::bad_alloc when it cannot be made.
    Memory& ofThisThread() { return entryOfThisThread().memory; }

private:
    Entry& entryOfThisThread() {
        // A plain pointer: a thread_local without a destructor pins nothing.
        thread_local Entry* current = nullptr;
        if (current != nullptr) return *current;
        auto entry = std::make_unique<Entry>();
        slots.adopt(entry.get());
        current = entry.release();
        return *current;
    }

    static void destroy(void* entry) { delete static_cast<Entry*>(entry); }

    ThreadSlots slots;
};

}  // namespace trellis
