// RecordSplitter: the bytes of a UTF-16LE log file, in whatever pieces they
// arrive, cut into lines at CR LF. A byte-order mark at the start of the file
// is skipped; an odd byte or a line without its CR LF waits for the rest. A
// line longer than kLongestLineUnits is kept only up to that length and the
// rest counted, so memory stays bounded whatever the file holds. Used by the
// reader for whole files, for a file that grows while it is followed, and by
// the backward reader for the same cut. One owner, one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace trellis {

// The longest line kept whole. The file target cuts a record's message to
// 4,094 units, which its escape makes at most 24,564; the stamp, the level,
// the thread id, the separators and the fields (names the code gives) add
// little. A longer line cannot be one of Trellis's records.
inline constexpr std::size_t kLongestLineUnits = 64 * 1024;

// One line as read: its text (a view valid during the call that hands it
// out), without its CR LF, and how many units of it were left out after the
// text because the line was longer than kLongestLineUnits.
struct LogLine {
    std::u16string_view text;
    uint64_t cutUnits = 0;
};

using LineSink = std::function<void(const LogLine&)>;

// A line's kept text: never ends in the first half of a surrogate pair whose
// second half was cut. `cutUnits` grows by what is taken off.
void trimCutLine(std::u16string& text, uint64_t& cutUnits);

class RecordSplitter {
public:
    // Hands `sink` every line that `bytes` completes.
    void feed(const char* bytes, std::size_t size, const LineSink& sink);

    // Hands the unfinished last line (without an odd last byte) to `sink`,
    // if there is one, then forgets it. False when nothing was pending.
    bool takeUnfinished(const LineSink& sink);

    // Forgets everything. The next byte is the first of a file again when
    // `fileStart` is set, else the first of a line in the middle of one.
    void reset(bool fileStart = true);

    // True while no byte of a line is waiting for the rest.
    bool atBoundary() const { return pendingUnits() == 0 && !oddByte; }

    // The units of the unfinished line read so far, the ones left out
    // included; an odd byte does not count.
    uint64_t pendingUnits() const { return pending.size() + droppedUnits; }

private:
    void takeUnits(const char16_t* units, std::size_t count, const LineSink& sink);
    void keep(const char16_t* units, std::size_t count);
    void endLine(const LineSink& sink);

    bool atFileStart = true;
    bool oddByte = false;
    unsigned char carried = 0;
    bool lastWasCarriageReturn = false;
    std::u16string pending;  // the line so far, up to kLongestLineUnits
    uint64_t droppedUnits = 0;
    std::u16string scratch;  // the units of one feed
};

}  // namespace trellis
