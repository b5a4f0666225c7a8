// The memory the XML to JSON conversion keeps from one conversion to the
// next, one set per thread: the UTF-8 copy of a UTF-16 text, the rapidxml
// document and its node pool, the arena of the JSON value tree, and the
// writer's output buffer. Used only by xml_to_json.cpp.
//
// Who owns it: the thread that converts. A thread's set is made on its first
// conversion and only that thread ever touches it, so no lock guards it. When
// it is given up: the moment a conversion leaves more than
// kMaxXmlToJsonKeptBytes behind (all of it, not the excess), when the thread
// exits, and for every thread at once when the library is unloaded
// (util/thread_memory.h says why they are not C++ thread_local objects).
#pragma once

#include <rapidxml/rapidxml.hpp>

#include <cstddef>
#include <memory>

#include "util/kept_arena.h"
#include "util/text_buffer.h"
#include "xml/json_output.h"

namespace trellis {

using XmlDocument = rapidxml::xml_document<char>;

class XmlToJsonMemory {
public:
    // The calling thread's set, in use until the lease ends; ending it gives
    // up what the conversion built and applies the limit on what is kept.
    class Lease {
    public:
        Lease();
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        XmlToJsonMemory& operator*() const { return *memory_; }
        XmlToJsonMemory* operator->() const { return memory_; }

    private:
        XmlToJsonMemory* memory_;
    };

    // Bytes the calling thread keeps now.
    static std::size_t keptBytesOfThisThread();

    XmlToJsonMemory() = default;
    XmlToJsonMemory(const XmlToJsonMemory&) = delete;
    XmlToJsonMemory& operator=(const XmlToJsonMemory&) = delete;

    // The UTF-8 copy of a UTF-16 text, parsed in place.
    TextBuffer& utf8Copy() { return utf8Copy_; }
    // Empty; its node pool beyond the first 64 KB comes from arena().
    XmlDocument& document();
    // For the JSON value tree.
    KeptArena& arena() { return arena_; }
    // Empty.
    JsonOutput& output() { return output_; }

private:
    static XmlToJsonMemory& ofThisThread();
    // rapidxml's pool takes its blocks from the thread's arena.
    static void* allocateNodePool(std::size_t size);
    void endConversion();
    std::size_t keptBytes() const;
    void release();

    TextBuffer utf8Copy_;
    // On the heap: the document carries its first 64 KB pool inline.
    std::unique_ptr<XmlDocument> document_;
    KeptArena arena_;
    JsonOutput output_;
};

}  // namespace trellis
