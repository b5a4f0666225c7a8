// ThreadMemory<Memory>: one Memory object per thread, for memory a hot path
// keeps from one call to the next (the XML to JSON conversion's buffers, the
// own log's record lines). Used by xml/xml_to_json_memory.cpp and
// logging/record_memory.cpp, each through a static of its own .cpp.
//
// Who owns it: a thread's object is made on its first ofThisThread() and only
// that thread touches it, so no lock guards it. When it is given up: when its
// thread exits, and for every thread at once when the ThreadMemory itself is
// destroyed (a static of the library: when the library is unloaded). The
// objects hang on a thread-specific key, not on a C++ thread_local object
// with a destructor: the C++ run time would keep libTrellis.so mapped past
// dlclose for as long as such a thread_local waited for its destructor, so a
// host that unloads and loads Trellis again would get the old instance back.
#pragma once

#include <pthread.h>

#include <memory>
#include <unordered_set>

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

// One ThreadMemory for each Memory type: a thread finds its object through
// a thread_local pointer of the type.
template <typename Memory>
class ThreadMemory {
public:
    ThreadMemory() : slots(&destroy) {}

    // The calling thread's object; made on its first call. Throws
    // std::bad_alloc when it cannot be made.
    Memory& ofThisThread() {
        // A plain pointer: a thread_local without a destructor pins nothing.
        thread_local Memory* current = nullptr;
        if (current != nullptr) return *current;
        auto memory = std::make_unique<Memory>();
        slots.adopt(memory.get());
        current = memory.release();
        return *current;
    }

private:
    static void destroy(void* memory) { delete static_cast<Memory*>(memory); }

    ThreadSlots slots;
};

}  // namespace trellis
