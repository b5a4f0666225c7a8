// KeptBuffer: a buffer of text units that keeps its memory from one text to
// the next and never fills it ahead of a write, for texts made again and
// again at similar sizes: TextBuffer (bytes) for the XML to JSON
// conversion's UTF-8 copy, UnitBuffer (UTF-16) for the own log's record
// lines. Owned by one user at a time; not thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace trellis {

template <typename Unit>
class KeptBuffer {
public:
    KeptBuffer() = default;
    KeptBuffer(const KeptBuffer&) = delete;
    KeptBuffer& operator=(const KeptBuffer&) = delete;

    // Room for `count` units at data(), their contents unspecified; the text
    // held before is given up. Throws std::bad_alloc, the buffer unchanged.
    Unit* prepare(std::size_t count) {
        if (count > capacity_) {
            std::unique_ptr<Unit[]> larger(new Unit[count]);  // left uninitialised
            units_ = std::move(larger);
            capacity_ = count;
        }
        size_ = 0;
        if (count > prepared_) prepared_ = count;
        return units_.get();
    }

    // The first `size` units written since prepare() are the text.
    void setSize(std::size_t size) { size_ = size; }

    Unit* data() { return units_.get(); }
    std::basic_string_view<Unit> text() const { return {units_.get(), size_}; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    // The most units one prepare() asked for since clear(): the capacity a
    // use of the same texts needs.
    std::size_t prepared() const { return prepared_; }

    // Gives up the text, keeps the memory.
    void clear() {
        size_ = 0;
        prepared_ = 0;
    }

    void release() {
        units_.reset();
        capacity_ = 0;
        clear();
    }

private:
    std::unique_ptr<Unit[]> units_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    std::size_t prepared_ = 0;
};

using TextBuffer = KeptBuffer<char>;
using UnitBuffer = KeptBuffer<char16_t>;

}  // namespace trellis
