// TextBuffer: a byte buffer that keeps its memory from one text to the next
// and never fills it ahead of a write, for conversions that run again and
// again on texts of similar size (the XML to JSON conversion's UTF-8 copy).
// Owned by one user at a time; not thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace trellis {

class TextBuffer {
public:
    TextBuffer() = default;
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    // Room for `count` bytes at data(), their contents unspecified; the text
    // held before is given up. Throws std::bad_alloc, the buffer unchanged.
    char* prepare(std::size_t count) {
        if (count > capacity_) {
            std::unique_ptr<char[]> larger(new char[count]);  // left uninitialised
            bytes_ = std::move(larger);
            capacity_ = count;
        }
        size_ = 0;
        return bytes_.get();
    }

    // The first `size` bytes written since prepare() are the text.
    void setSize(std::size_t size) { size_ = size; }

    char* data() { return bytes_.get(); }
    std::string_view text() const { return {bytes_.get(), size_}; }
    std::size_t capacity() const { return capacity_; }

    void release() {
        bytes_.reset();
        capacity_ = 0;
        size_ = 0;
    }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

}  // namespace trellis
