// Mapping rules from a rapidxml node tree to the JSON text: values of
// character data and elements, attribute members, and the members of an
// element's children, where a repeated name gathers its values in an array
// that moves to the end of the object. An element's member list is ordered
// first, by the steps a rapidjson object would take (append; find the first
// member of a name; remove it, the last member taking its place), and then
// written: the writer sees the calls a value tree's Accept would make.
#include "xml/xml_json_writer.h"

#include <cstring>
#include <optional>
#include <unordered_set>

namespace trellis {
namespace {

using XmlNode = rapidxml::xml_node<char>;
using XmlAttribute = rapidxml::xml_attribute<char>;
using Member = JsonScratch::Member;
using Value = JsonScratch::Value;

constexpr std::string_view kTextName = "#text";
constexpr char kAttributePrefix = '@';

std::string_view nameOf(const XmlNode& node) { return {node.name(), node.name_size()}; }
std::string_view valueOf(const XmlNode& node) { return {node.value(), node.value_size()}; }
std::string_view nameOf(const XmlAttribute& attribute) {
    return {attribute.name(), attribute.name_size()};
}
std::string_view valueOf(const XmlAttribute& attribute) {
    return {attribute.value(), attribute.value_size()};
}

std::string_view memberNameOf(const XmlNode& node) {
    if (node.type() == rapidxml::node_data || node.type() == rapidxml::node_cdata) {
        return kTextName;
    }
    return nameOf(node);
}

// The key of `member` is `name`.
bool keyIs(const Member& member, std::string_view name) {
    if (!member.attribute) return member.name == name;
    return name.size() == member.name.size() + 1 && name[0] == kAttributePrefix &&
           name.substr(1) == member.name;
}

// Exactly one child, and that one plain character data: a lone CDATA
// section does not count.
bool holdsOnlyCharacterData(const XmlNode& element) {
    const XmlNode* child = element.first_node();
    return child != nullptr && child->next_sibling() == nullptr &&
           child->type() == rapidxml::node_data;
}

// Whether a child's member name came before among its element's children:
// exactly when a member of the element's list that is not an attribute's
// carries it, since a child's name enters the list on its first appearance
// and stays there, moved or gathered into an array. A short list is
// searched in place; a long one moves its names into a hash set.
class ChildNames {
public:
    explicit ChildNames(std::size_t first) : first_(first) {}

    // True when `name` came before; otherwise the caller appends its member.
    bool seenBefore(std::string_view name, const std::vector<Member>& members) {
        if (!spilled_) {
            if (members.size() - first_ <= kSearchedInPlace) {
                for (std::size_t i = first_; i != members.size(); ++i) {
                    if (!members[i].attribute && members[i].name == name) return true;
                }
                return false;
            }
            spilled_.emplace();
            for (std::size_t i = first_; i != members.size(); ++i) {
                if (!members[i].attribute) spilled_->insert(members[i].name);
            }
        }
        return !spilled_->insert(name).second;
    }

private:
    static constexpr std::size_t kSearchedInPlace = 16;

    const std::size_t first_;  // the element's first member
    std::optional<std::unordered_set<std::string_view>> spilled_;
};

rapidjson::SizeType sizeOf(std::size_t count) { return static_cast<rapidjson::SizeType>(count); }

class JsonFromXml {
public:
    JsonFromXml(JsonWriter& writer, JsonScratch& scratch) : writer_(writer), scratch_(scratch) {}

    void document(const rapidxml::xml_document<char>& document) {
        writer_.StartObject();
        std::size_t count = 0;
        for (const XmlNode* node = document.first_node(); node != nullptr;
             node = node->next_sibling()) {
            if (node->type() != rapidxml::node_element) continue;
            key(nameOf(*node));
            value(*node);
            ++count;
        }
        writer_.EndObject(sizeOf(count));
    }

private:
    void key(std::string_view name) { writer_.Key(name.data(), sizeOf(name.size())); }
    void string(std::string_view text) { writer_.String(text.data(), sizeOf(text.size())); }

    void attributeKey(std::string_view name) {
        std::string& key = scratch_.key;
        if (key.size() <= name.size()) key.resize(name.size() + 1);
        key[0] = kAttributePrefix;
        std::memcpy(&key[1], name.data(), name.size());
        this->key({key.data(), name.size() + 1});
    }

    void value(const XmlNode& node) {
        switch (node.type()) {
            case rapidxml::node_data:
            case rapidxml::node_cdata: string(valueOf(node)); return;
            case rapidxml::node_element: element(node); return;
            default:
                writer_.StartObject();
                writer_.EndObject(0);
                return;
        }
    }

    void value(const Value& value) {
        if (value.node != nullptr) {
            this->value(*value.node);
        } else {
            string(valueOf(*value.attribute));
        }
    }

    void element(const XmlNode& element) {
        const bool hasAttributes = element.first_attribute() != nullptr;
        const bool onlyCharacterData = holdsOnlyCharacterData(element);
        if (!hasAttributes && element.first_node() == nullptr) {
            writer_.Null();
            return;
        }
        if (!hasAttributes && onlyCharacterData) {
            string(valueOf(*element.first_node()));
            return;
        }
        if (onlyCharacterData) {
            writer_.StartObject();
            key(kTextName);
            string(valueOf(*element.first_node()));
            std::size_t count = 1;
            for (const XmlAttribute* attribute = element.first_attribute(); attribute != nullptr;
                 attribute = attribute->next_attribute()) {
                attributeKey(nameOf(*attribute));
                string(valueOf(*attribute));
                ++count;
            }
            writer_.EndObject(sizeOf(count));
            return;
        }
        membersOf(element);
    }

    // The object of an element with attributes or with children other than
    // one character-data node.
    void membersOf(const XmlNode& element) {
        std::vector<Member>& members = scratch_.members;
        const std::size_t first = members.size();
        const std::size_t firstValue = scratch_.values.size();
        for (const XmlAttribute* attribute = element.first_attribute(); attribute != nullptr;
             attribute = attribute->next_attribute()) {
            append(nameOf(*attribute), true, Value{nullptr, attribute, 0});
        }
        ChildNames seen(first);
        for (const XmlNode* child = element.first_node(); child != nullptr;
             child = child->next_sibling()) {
            const std::string_view name = memberNameOf(*child);
            if (seen.seenBefore(name, members)) {
                appendRepeated(first, name, Value{child, nullptr, 0});
            } else {
                append(name, false, Value{child, nullptr, 0});
            }
        }
        noteSize();

        writer_.StartObject();
        const std::size_t end = members.size();
        for (std::size_t i = first; i < end; ++i) {
            // A copy: the children's lists grow the vectors past this one's.
            const Member member = members[i];
            if (member.attribute) {
                attributeKey(member.name);
            } else {
                key(member.name);
            }
            if (member.count == 1) {
                value(Value(scratch_.values[member.first]));
                continue;
            }
            writer_.StartArray();
            for (std::size_t at = member.first, left = member.count; left != 0; --left) {
                const Value item = scratch_.values[at];
                value(item);
                at = item.next;
            }
            writer_.EndArray(sizeOf(member.count));
        }
        writer_.EndObject(sizeOf(end - first));
        members.resize(first);
        scratch_.values.resize(firstValue);
    }

    std::size_t push(const Value& value) {
        scratch_.values.push_back(value);
        return scratch_.values.size() - 1;
    }

    void append(std::string_view name, bool attribute, const Value& value) {
        const std::size_t at = push(value);
        scratch_.members.push_back(Member{name, attribute, at, at, 1});
    }

    // The first member called `name` and the new value become one array,
    // which is appended as the last member; the object's last member moves
    // into the place the first one leaves.
    void appendRepeated(std::size_t first, std::string_view name, const Value& value) {
        std::vector<Member>& members = scratch_.members;
        std::size_t found = first;
        while (found != members.size() && !keyIs(members[found], name)) ++found;
        if (found == members.size()) {
            append(name, false, value);
            return;
        }
        const std::size_t at = push(value);
        Member gathered = members[found];
        scratch_.values[gathered.last].next = at;
        gathered.name = name;
        gathered.attribute = false;
        gathered.last = at;
        ++gathered.count;
        members[found] = members.back();
        members.back() = gathered;
    }

    void noteSize() {
        const std::size_t bytes =
            scratch_.members.size() * sizeof(Member) + scratch_.values.size() * sizeof(Value);
        if (bytes > scratch_.mostBytes) scratch_.mostBytes = bytes;
    }

    JsonWriter& writer_;
    JsonScratch& scratch_;
};

}  // namespace

void writeJsonOf(const rapidxml::xml_document<char>& document, JsonWriter& writer,
                 JsonScratch& scratch) {
    JsonFromXml(writer, scratch).document(document);
}

}  // namespace trellis
