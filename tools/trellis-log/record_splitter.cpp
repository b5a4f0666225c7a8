// Cutting UTF-16LE bytes into lines at CR LF.
#include "tools/trellis-log/record_splitter.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "util/utf8_codec.h"

namespace trellis {
namespace {

// Turns byte pieces of any size into UTF-16 units and the units into lines. feed joins the bytes
// in scratch, takeUnits looks for line ends, keep gathers text in pending up to the limit, and
// endLine hands the line to the sink. A split unit, a split CR LF and an unfinished line carry
// over between feeds, so pieces must come in file order, with reset before another file.
static_assert(std::endian::native == std::endian::little,
              "the file's units are copied as they are into memory");

constexpr char16_t kByteOrderMark = 0xFEFF;
constexpr char16_t kSwappedByteOrderMark = 0xFFFE;

}  // namespace

void trimCutLine(std::u16string& text, uint64_t& cutUnits) {
    // A whole line keeps a lone high surrogate at its end. With 65536 units kept and 10 cut, a
    // trailing one makes that 65535 and 11.
    if (cutUnits == 0 || text.empty() || !trellis::isHighSurrogate(text.back())) return;
    text.pop_back();
    ++cutUnits;
}

void RecordSplitter::feed(const char* bytes, std::size_t size, const LineSink& sink) {
    scratch.clear();
    std::size_t at = 0;
    if (oddByte && size > 0) {
        // Little-endian puts the low byte first: a carried 0x41 followed by 0x00 gives 0x0041.
        scratch.push_back(
            static_cast<char16_t>(carried | static_cast<unsigned char>(bytes[0]) << 8));
        oddByte = false;
        at = 1;
    }
    const std::size_t whole = (size - at) / 2;
    const std::size_t before = scratch.size();
    scratch.resize(before + whole);
    std::memcpy(scratch.data() + before, bytes + at, whole * 2);
    at += whole * 2;
    if (at < size) {
        carried = static_cast<unsigned char>(bytes[at]);
        oddByte = true;
    }
    std::size_t first = 0;
    // Waits for a whole unit, so a first piece of one byte leaves the check for the next feed.
    if (atFileStart && !scratch.empty()) {
        atFileStart = false;
        // The writer accepts either mark but writes little-endian lines.
        if (scratch[0] == kByteOrderMark || scratch[0] == kSwappedByteOrderMark) first = 1;
    }
    takeUnits(scratch.data() + first, scratch.size() - first, sink);
}

void RecordSplitter::takeUnits(const char16_t* units, std::size_t count, const LineSink& sink) {
    const char16_t* at = units;
    const char16_t* const end = units + count;
    while (at < end) {
        const char16_t* const lineFeed = std::find(at, end, u'\n');
        if (lineFeed == end) {
            keep(at, static_cast<std::size_t>(end - at));
            lastWasCarriageReturn = end[-1] == u'\r';
            return;
        }
        // An LF that opens the piece has its CR, if any, in the previous feed, which only the flag
        // remembers.
        const bool ended = lineFeed > at ? lineFeed[-1] == u'\r' : lastWasCarriageReturn;
        if (ended) {
            keep(at, static_cast<std::size_t>(lineFeed - at));
            // The CR is the last unit seen: dropped once anything was.
            if (droppedUnits > 0) {
                // A line of exactly 65536 units has its CR counted as dropped; taking it back
                // gives 0, so the line passes as uncut.
                --droppedUnits;
            } else {
                pending.pop_back();
            }
            endLine(sink);
        } else {
            keep(at, static_cast<std::size_t>(lineFeed - at) + 1);  // a bare LF is text
            lastWasCarriageReturn = false;
        }
        at = lineFeed + 1;
    }
}

void RecordSplitter::keep(const char16_t* units, std::size_t count) {
    // Cannot wrap below zero: pending grows only here, never past the limit.
    const std::size_t room = kLongestLineUnits - pending.size();
    const std::size_t taken = std::min(room, count);
    pending.append(units, taken);
    droppedUnits += count - taken;
}

void RecordSplitter::endLine(const LineSink& sink) {
    trimCutLine(pending, droppedUnits);
    // The view points into pending, so the sink must copy what it keeps and must not feed or reset
    // this splitter.
    sink(LogLine{pending, droppedUnits});
    pending.clear();
    droppedUnits = 0;
    lastWasCarriageReturn = false;
}

bool RecordSplitter::takeUnfinished(const LineSink& sink) {
    // Half a unit cannot be shown, so it is discarded even when no line is pending.
    oddByte = false;
    if (pendingUnits() == 0) return false;
    endLine(sink);
    return true;
}

void RecordSplitter::reset(bool fileStart) {
    atFileStart = fileStart;
    oddByte = false;
    carried = 0;
    lastWasCarriageReturn = false;
    pending.clear();
    droppedUnits = 0;
}

}  // namespace trellis
