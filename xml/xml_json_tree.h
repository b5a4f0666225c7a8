// The mapping rules of the XML to JSON conversion: a parsed rapidxml document
// becomes a rapidjson value tree, whose memory comes from the conversion's
// arena. Used only by xml_to_json.cpp. Single use per conversion, one thread.
#pragma once

#include <rapidjson/document.h>
#include <rapidxml/rapidxml.hpp>

#include <cstddef>

#include "util/kept_arena.h"

namespace trellis {

// rapidjson's Allocator concept over a KeptArena: the tree is dropped whole
// when the arena is rewound, so nothing is freed one by one. Throws
// std::bad_alloc where the arena does.
class JsonAllocator {
public:
    static constexpr bool kNeedFree = false;

    explicit JsonAllocator(KeptArena& arena) : arena_(&arena) {}

    void* Malloc(std::size_t size) { return size == 0 ? nullptr : arena_->allocate(size); }
    void* Realloc(void* original, std::size_t originalSize, std::size_t newSize) {
        return newSize == 0 ? nullptr : arena_->reallocate(original, originalSize, newSize);
    }
    static void Free(void*) {}

private:
    KeptArena* arena_;
};

using JsonValue = rapidjson::GenericValue<rapidjson::UTF8<>, JsonAllocator>;

// The result object of `document`: one member per top-level element, in
// document order, repeated names kept as separate members. Names and strings
// refer into the parsed text, which must outlive the tree; copies made for
// the tree ("@" names) come from `allocator`. Recurses once per element level,
// so the caller bounds the nesting. Throws std::bad_alloc when the arena
// cannot grow.
JsonValue jsonTreeOf(const rapidxml::xml_document<char>& document, JsonAllocator& allocator);

}  // namespace trellis
