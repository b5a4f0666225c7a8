// JsonOutput's sizing: prepared for the text expected, and past that grown by
// doubling, so a text longer than expected is copied a few times at most, and
// never again while the buffer is kept.
#include "xml/json_output.h"

#include <cstring>
#include <new>

namespace trellis {
namespace {

constexpr std::size_t kFirstCapacity = 64u << 10;

}  // namespace

void JsonOutput::grow(std::size_t count) {
    const std::size_t size = text().size();
    if (count > static_cast<std::size_t>(-1) / 2 - size) throw std::bad_alloc();
    std::size_t capacity = this->capacity() * 2;
    if (capacity < size + count) capacity = size + count;
    if (capacity < kFirstCapacity) capacity = kFirstCapacity;
    std::unique_ptr<char8_t[]> larger(new char8_t[capacity]);
    if (size != 0) std::memcpy(larger.get(), bytes_.get(), size);
    bytes_ = std::move(larger);
    cursor_ = bytes_.get() + size;
    end_ = bytes_.get() + capacity;
}

void JsonOutput::prepare(std::size_t bytes) {
    clear();
    if (bytes > capacity()) {
        const std::size_t capacity = bytes < kFirstCapacity ? kFirstCapacity : bytes;
        release();  // nothing to copy
        bytes_.reset(new char8_t[capacity]);
        cursor_ = bytes_.get();
        end_ = cursor_ + capacity;
    }
    prepared_ = bytes;
}

void JsonOutput::release() {
    bytes_.reset();
    cursor_ = nullptr;
    end_ = nullptr;
    prepared_ = 0;
}

}  // namespace trellis
