// The thread-specific key and registry behind ThreadMemory.
#include "util/thread_memory.h"

namespace trellis {

// The value stored under the key; `owner` lets the static threadExits find the registry that holds
// the slot.
struct ThreadSlots::Slot {
    ThreadSlots* owner;
    void* memory;
};

ThreadSlots::ThreadSlots(Destroy destroyMemory) : destroy(destroyMemory) {
    keyMade = ::pthread_key_create(&key, &ThreadSlots::threadExits) == 0;
}

ThreadSlots::~ThreadSlots() {
    if (keyMade) ::pthread_key_delete(key);
    const MutexLock guard(lock);
    for (Slot* slot : slots) {
        destroy(slot->memory);
        delete slot;
    }
    slots.clear();
}

void ThreadSlots::adopt(void* memory) {
    auto slot = std::make_unique<Slot>(Slot{this, memory});
    {
        const MutexLock guard(lock);
        slots.insert(slot.get());
    }
    // Without a key the object is freed with the registry.
    if (keyMade) ::pthread_setspecific(key, slot.get());
    // Ownership passes on last: if the insert throws, the slot is freed here and the caller still
    // owns `memory`.
    slot.release();
}

void ThreadSlots::threadExits(void* slot) {
    auto* const exiting = static_cast<Slot*>(slot);
    exiting->owner->giveBack(exiting);
}

void ThreadSlots::giveBack(Slot* slot) {
    {
        const MutexLock guard(lock);
        // Whoever takes a slot out of the set frees it.
        if (slots.erase(slot) == 0) return;
    }
    // Runs outside the lock, so one thread's teardown does not hold up another's.
    destroy(slot->memory);
    delete slot;
}

}  // namespace trellis
