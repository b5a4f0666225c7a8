// The memory the XML to JSON conversion keeps from one conversion to the
// next, one set per thread: the UTF-8 copy of a UTF-16 text, the rapidxml
// document and its node pool, the member lists of the elements being
// written, and the writer's output buffer. Used only by
// xml_to_json.cpp.
//
// Who owns it: the thread that converts (util/thread_memory.h), so no lock
// guards it. What it keeps: after each conversion, everything up to
// kMaxXmlToJsonKeptBytes in all; past that, what its recent conversions
// needed (RecentNeeds), so that a thread converting large documents one
// after another reuses the same memory, already faulted in, and one that
// goes back to small documents gives the large memory up. When it is given
// up: at the end of a conversion past the limit, part by part, as far as the
// recent conversions allow; when the thread exits; and for every thread at
// once when the library is unloaded. No timer gives up memory of a thread
// that stops converting: its next conversion, its exit or the unload does.
#pragma once

#include <rapidxml/rapidxml.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>

#include "util/kept_arena.h"
#include "util/text_buffer.h"
#include "util/thread_memory.h"
#include "xml/json_output.h"
#include "xml/xml_json_writer.h"
#include "xml/xml_to_json.h"

namespace trellis {

using XmlDocument = rapidxml::xml_document<char>;

// What one conversion needed kept, part by part, in bytes.
struct XmlToJsonNeeds {
    std::size_t utf8 = 0;
    std::size_t nodes = 0;
    std::size_t output = 0;
    std::size_t scratch = 0;
};

// The needs of a thread's last kXmlToJsonRecentConversions conversions with
// the times they ended; the largest of each part, among those that ended
// within kXmlToJsonRecentSeconds, is what the thread keeps past the limit.
class RecentNeeds {
public:
    using Clock = std::chrono::steady_clock;

    void record(const XmlToJsonNeeds& needs, Clock::time_point end);
    // The largest need of each part among the recorded conversions that
    // ended no longer than kXmlToJsonRecentSeconds before `now`.
    XmlToJsonNeeds largest(Clock::time_point now) const;

private:
    struct Conversion {
        XmlToJsonNeeds needs;
        Clock::time_point end;
    };

    std::array<Conversion, kXmlToJsonRecentConversions> recent_{};
    std::size_t next_ = 0;   // the slot the next conversion takes
    std::size_t count_ = 0;  // slots filled
};

class XmlToJsonMemory {
public:
    // The calling thread's set for one conversion, until the lease ends;
    // ending it empties the set and applies the rule on what it keeps.
    class Lease : public ThreadMemory<XmlToJsonMemory>::Lease {
    public:
        Lease();
    };

    // Bytes the calling thread keeps now.
    static std::size_t keptBytesOfThisThread();

    XmlToJsonMemory() = default;
    XmlToJsonMemory(const XmlToJsonMemory&) = delete;
    XmlToJsonMemory& operator=(const XmlToJsonMemory&) = delete;

    // The UTF-8 copy of a UTF-16 text, parsed in place.
    TextBuffer& utf8Copy() { return utf8Copy_; }
    // The document of `text`, parsed in place with no flags; its node pool
    // beyond the first 64 KB comes from this set's arena. Throws
    // rapidxml::parse_error and std::bad_alloc.
    const XmlDocument& parse(char* text);
    // The output buffer, empty, with room for `expectedBytes`. Throws
    // std::bad_alloc. The writer on it is the caller's own object, not one
    // kept here: a writer beside the buffer it writes to would have to
    // reload its stream at every character stored.
    JsonOutput& output(std::size_t expectedBytes);
    // What was written to the output buffer.
    std::string_view json() const { return output_.text(); }
    JsonScratch& scratch() { return scratch_; }

    // The end of a conversion: empties the set, then gives up, part by part,
    // what is kept past kMaxXmlToJsonKeptBytes and no recent conversion
    // needed.
    void endUse() noexcept;

private:
    std::size_t keptBytes() const;
    void trim(const XmlToJsonNeeds& recent);

    TextBuffer utf8Copy_;
    KeptArena arena_;
    // After the arena, so destroyed before it: the document's pool reads
    // its blocks' headers in the arena as it lets them go. On the heap: the
    // document carries its first 64 KB pool inline.
    std::unique_ptr<XmlDocument> document_;
    JsonScratch scratch_;
    JsonOutput output_;
    RecentNeeds recent_;
};

}  // namespace trellis
