// JsonOutput: the output stream rapidjson's compact writer writes the
// conversion's JSON into, a growing buffer kept from one conversion to the
// next, and JsonWriter, that writer on it. Characters are stored as char8_t,
// which, unlike char, cannot alias the stream's own pointers, so the compiler
// keeps them in registers through the writer's per-character loops. Used by
// the XML to JSON conversion; one thread.
#pragma once

#include <rapidjson/writer.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace trellis {

// The bytes a JSON string escapes: below U+0020, '"' and '\\'.
inline constexpr std::array<bool, 256> kJsonEscapedBytes = [] {
    std::array<bool, 256> escaped{};
    for (std::size_t c = 0; c < 0x20; ++c) escaped[c] = true;
    escaped['"'] = true;
    escaped['\\'] = true;
    return escaped;
}();

class JsonOutput {
public:
    using Ch = char;  // rapidjson's stream concept

    JsonOutput() = default;
    JsonOutput(const JsonOutput&) = delete;
    JsonOutput& operator=(const JsonOutput&) = delete;

    void Put(char c) {
        if (cursor_ == end_) grow(1);
        *cursor_++ = static_cast<char8_t>(c);
    }
    // After Reserve() of room for `c`.
    void PutUnsafe(char c) { *cursor_++ = static_cast<char8_t>(c); }
    void Reserve(std::size_t count) {
        if (static_cast<std::size_t>(end_ - cursor_) < count) grow(count);
    }
    void Flush() {}

    // Copies the characters of [text, end) up to the first that a JSON
    // string escapes (below U+0020, the quotation mark, the reverse solidus)
    // and returns where it stopped. Needs room reserved for all of them.
    const char* copyUnescaped(const char* text, const char* end) {
        char8_t* out = cursor_;
        // Eight at a time in a 64-bit word, then the last 4 to 7 as two
        // overlapping 32-bit words: the bytes they share were found clean in
        // the first, so the second's first flag is the run's end.
        while (end - text >= 8) {
            if (const std::size_t run = copyWord<std::uint64_t>(text, out); run != 8) {
                cursor_ = out + run;
                return text + run;
            }
            text += 8;
            out += 8;
        }
        const auto left = static_cast<std::size_t>(end - text);
        std::size_t run = 0;
        if (left >= 4) {
            run = copyWord<std::uint32_t>(text, out);
            if (run == 4) run = left - 4 + copyWord<std::uint32_t>(text + left - 4, out + left - 4);
        } else {
            while (run != left && !kJsonEscapedBytes[static_cast<unsigned char>(text[run])]) {
                out[run] = static_cast<char8_t>(text[run]);
                ++run;
            }
        }
        cursor_ = out + run;
        return text + run;
    }

    // Empty, with room for `bytes` (what the text to come is expected to
    // take; it may take more). Throws std::bad_alloc, the buffer empty.
    void prepare(std::size_t bytes);

    // What was written since clear().
    std::string_view text() const {
        return {reinterpret_cast<const char*>(bytes_.get()),
                static_cast<std::size_t>(cursor_ - bytes_.get())};
    }
    // The capacity the writing since clear() needed: what prepare() asked
    // for, or what was written when that is more.
    std::size_t needed() const { return text().size() > prepared_ ? text().size() : prepared_; }
    void clear() {
        cursor_ = bytes_.get();
        prepared_ = 0;
    }
    std::size_t capacity() const { return static_cast<std::size_t>(end_ - bytes_.get()); }
    void release();

private:
    // Copies the word at `from` to `to` and returns how many of its bytes,
    // from the first in memory, a JSON string copies unescaped. The high bits
    // flag the bytes below U+0020 and those equal to '"' or '\\'; a false flag
    // can only sit above a true one (a borrow carried it), so the lowest is
    // exact, and the lowest is all that is read.
    template <typename Word>
    static std::size_t copyWord(const char* from, char8_t* to) {
        constexpr auto ones = static_cast<Word>(0x0101010101010101u);
        constexpr auto highBits = static_cast<Word>(0x8080808080808080u);
        Word word;
        std::memcpy(&word, from, sizeof word);
        std::memcpy(to, &word, sizeof word);
        const auto zeroBytes = [](Word v) { return static_cast<Word>((v - ones) & ~v & highBits); };
        const auto controls = static_cast<Word>((word - ones * 0x20) & ~word & highBits);
        const auto flags =
            static_cast<Word>(controls | zeroBytes(word ^ static_cast<Word>(ones * '"')) |
                              zeroBytes(word ^ static_cast<Word>(ones * '\\')));
        return flags == 0 ? sizeof word : static_cast<std::size_t>(__builtin_ctzll(flags) / 8);
    }

    // Room for `count` more; what was written stays. Throws std::bad_alloc.
    void grow(std::size_t count);

    std::unique_ptr<char8_t[]> bytes_;
    char8_t* cursor_ = nullptr;
    char8_t* end_ = nullptr;
    std::size_t prepared_ = 0;
};

// rapidjson's writer reserves room, then writes unchecked, through these two
// (found by argument-dependent lookup, preferred to its own templates).
inline void PutReserve(JsonOutput& out, std::size_t count) { out.Reserve(count); }
inline void PutUnsafe(JsonOutput& out, char c) { out.PutUnsafe(c); }

using JsonWriter = rapidjson::Writer<JsonOutput>;

}  // namespace trellis

namespace rapidjson {

// The writer's hook for the run of a string that needs no escape, as
// rapidjson fills it for its own StringBuffer: the run is copied at once, and
// the writer then escapes the character after it as it always does.
// WriteString has reserved 6 bytes a character, so the run has room.
template <>
inline bool trellis::JsonWriter::ScanWriteUnescapedString(StringStream& is, size_t length) {
    const char* end = is.head_ + length;
    is.src_ = os_->copyUnescaped(is.src_, end);
    return is.src_ != end;
}

}  // namespace rapidjson
