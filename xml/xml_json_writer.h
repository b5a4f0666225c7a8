// The mapping rules of the XML to JSON conversion: the JSON of a parsed
// rapidxml document, written straight from its nodes with rapidjson's compact
// writer, member by member in the order the rules give, without a value tree
// in between. Used only by xml_to_json.cpp. One conversion at a time per
// JsonScratch; one thread.
#pragma once

#include <rapidxml/rapidxml.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "xml/json_output.h"

namespace trellis {

// The member lists of the elements being written, one after another from the
// outermost open element in: an element's members are ordered before its
// first is written, since a repeated name moves to the end of its object.
// Kept from one conversion to the next with the rest of the conversion's
// memory (xml_to_json_memory.h).
struct JsonScratch {
    // A member's value: a node, or an attribute that a child of the same name
    // took into an array. `next` chains the values of an array.
    struct Value {
        const rapidxml::xml_node<char>* node;
        const rapidxml::xml_attribute<char>* attribute;
        std::size_t next;
    };
    struct Member {
        std::string_view name;
        bool attribute;  // the name is an attribute's, written after "@"
        std::size_t first;
        std::size_t last;
        std::size_t count;  // more than one: an array
    };

    std::vector<Member> members;
    std::vector<Value> values;
    std::string key;            // "@" and an attribute's name
    std::size_t mostBytes = 0;  // of members and values together, since clear()

    std::size_t capacityBytes() const {
        return members.capacity() * sizeof(Member) + values.capacity() * sizeof(Value) +
               key.capacity();
    }
    void clear() {
        members.clear();
        values.clear();
        mostBytes = 0;
    }
    void release() {
        std::vector<Member>().swap(members);
        std::vector<Value>().swap(values);
        std::string().swap(key);
        mostBytes = 0;
    }
};

// Writes the result object of `document` to `writer`: one member per
// top-level element, in document order, repeated names kept as separate
// members. Names and strings are the parsed text's. Recurses once per element
// level, so the caller bounds the nesting. Throws std::bad_alloc when
// `scratch` or the writer's output cannot grow.
void writeJsonOf(const rapidxml::xml_document<char>& document, JsonWriter& writer,
                 JsonScratch& scratch);

}  // namespace trellis
