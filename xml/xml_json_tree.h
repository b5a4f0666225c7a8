// The mapping rules of the XML to JSON conversion: a parsed rapidxml document
// becomes a rapidjson value tree. Used only by xml_to_json.cpp. Single use per
// conversion, one thread.
#pragma once

#include <rapidjson/document.h>
#include <rapidxml/rapidxml.hpp>

namespace trellis {

using JsonAllocator = rapidjson::MemoryPoolAllocator<>;
using JsonValue = rapidjson::GenericValue<rapidjson::UTF8<>, JsonAllocator>;

// The result object of `document`: one member per top-level element, in
// document order, repeated names kept as separate members. Names and strings
// refer into the parsed text, which must outlive the tree; copies made for
// the tree ("@" names) come from `allocator`. Recurses once per element level,
// so the caller bounds the nesting. Throws std::bad_alloc when the pool
// cannot grow.
JsonValue jsonTreeOf(const rapidxml::xml_document<char>& document, JsonAllocator& allocator);

}  // namespace trellis
