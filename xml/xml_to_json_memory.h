// The memory the XML to JSON conversion keeps from one conversion to the
// next, one set per thread: the UTF-8 copy of a UTF-16 text, the rapidxml
// document and its node pool, the arena of the JSON value tree, and the
// writer's output buffer. Used only by xml_to_json.cpp.
//
// Who owns it: the thread that converts (util/thread_memory.h), so no lock
// guards it; a conversion inside a conversion of the same thread gets a set
// of its own, made and freed with its lease. When it is given up: the moment
// a conversion leaves more than
// kMaxXmlToJsonKeptBytes behind (all of it, not the excess), when the thread
// exits, and for every thread at once when the library is unloaded
// (util/thread_memory.h says why they are not C++ thread_local objects).
#pragma once

#include <rapidxml/rapidxml.hpp>

#include <cstddef>
#include <memory>

#include "util/kept_arena.h"
#include "util/text_buffer.h"
#include "util/thread_memory.h"
#include "xml/json_output.h"

namespace trellis {

using XmlDocument = rapidxml::xml_document<char>;

class XmlToJsonMemory {
public:
    // The calling thread's set for one conversion, until the lease ends;
    // ending it gives up what the conversion built and applies the limit on
    // what is kept.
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
    // beyond the first 64 KB comes from arena(). Throws
    // rapidxml::parse_error and std::bad_alloc.
    XmlDocument& parse(char* text);
    // For the JSON value tree.
    KeptArena& arena() { return arena_; }
    // Empty.
    JsonOutput& output() { return output_; }

    // The end of a conversion: empties the set and gives all of it up when
    // it keeps more than kMaxXmlToJsonKeptBytes.
    void endUse() noexcept;

private:
    std::size_t keptBytes() const;
    void release();

    TextBuffer utf8Copy_;
    KeptArena arena_;
    // After the arena, so destroyed before it: the document's pool reads
    // its blocks' headers in the arena as it lets them go. On the heap: the
    // document carries its first 64 KB pool inline.
    std::unique_ptr<XmlDocument> document_;
    JsonOutput output_;
};

}  // namespace trellis
