// Mapping rules from a rapidxml node tree to a rapidjson value tree: values of
// character data and elements, attribute members, and the members of an
// element's children, where a repeated name gathers its values in an array
// that moves to the end of the object.
#include "xml/xml_json_tree.h"

#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_set>

namespace trellis {
namespace {

using XmlNode = rapidxml::xml_node<char>;
using XmlAttribute = rapidxml::xml_attribute<char>;

constexpr std::string_view kTextName = "#text";
constexpr char kAttributePrefix = '@';

// A value that refers to `text` without copying it (the parsed XML text or a
// constant outlives the tree).
JsonValue referenceTo(std::string_view text) {
    return JsonValue(rapidjson::StringRef(text.data(), text.size()));
}

// The member names given by earlier children of one element. Most elements
// have few children, so the first names are compared in place and only a
// long list of distinct names moves into a hash set.
class SeenNames {
public:
    // True when `name` came before; records it otherwise.
    bool seenBefore(std::string_view name) {
        if (!spilled_) {
            for (std::size_t i = 0; i < count_; ++i) {
                if (few_[i] == name) return true;
            }
            if (count_ < few_.size()) {
                few_[count_++] = name;
                return false;
            }
            spilled_.emplace(few_.begin(), few_.end());
        }
        return !spilled_->insert(name).second;
    }

private:
    std::array<std::string_view, 8> few_{};
    std::size_t count_ = 0;
    std::optional<std::unordered_set<std::string_view>> spilled_;  // made when `few_` is full
};

class JsonTreeBuilder {
public:
    explicit JsonTreeBuilder(JsonAllocator& allocator) : allocator_(allocator) {}

    JsonValue valueOf(const XmlNode& node) {
        switch (node.type()) {
            case rapidxml::node_data:
            case rapidxml::node_cdata: return referenceTo(valueText(node));
            case rapidxml::node_element: return elementValue(node);
            default: return JsonValue(rapidjson::kObjectType);
        }
    }

    static std::string_view memberNameOf(const XmlNode& node) {
        if (node.type() == rapidxml::node_data || node.type() == rapidxml::node_cdata) {
            return kTextName;
        }
        return std::string_view(node.name(), node.name_size());
    }

private:
    static std::string_view valueText(const XmlNode& node) {
        return std::string_view(node.value(), node.value_size());
    }

    // Exactly one child, and that one plain character data: a lone CDATA
    // section does not count.
    static bool holdsOnlyCharacterData(const XmlNode& element) {
        const XmlNode* child = element.first_node();
        return child != nullptr && child->next_sibling() == nullptr &&
               child->type() == rapidxml::node_data;
    }

    JsonValue elementValue(const XmlNode& element) {
        const bool hasAttributes = element.first_attribute() != nullptr;
        const bool onlyCharacterData = holdsOnlyCharacterData(element);
        if (!hasAttributes && element.first_node() == nullptr) return JsonValue();
        if (!hasAttributes && onlyCharacterData) return valueOf(*element.first_node());

        JsonValue object(rapidjson::kObjectType);
        if (onlyCharacterData) {
            object.AddMember(referenceTo(kTextName), valueOf(*element.first_node()), allocator_);
            appendAttributeMembers(element, object);
        } else {
            appendAttributeMembers(element, object);
            appendChildMembers(element, object);
        }
        return object;
    }

    void appendAttributeMembers(const XmlNode& element, JsonValue& object) {
        for (const XmlAttribute* attribute = element.first_attribute(); attribute != nullptr;
             attribute = attribute->next_attribute()) {
            object.AddMember(attributeMemberName(*attribute),
                             referenceTo({attribute->value(), attribute->value_size()}),
                             allocator_);
        }
    }

    // "@" and the attribute's name, kept in the tree's pool.
    JsonValue attributeMemberName(const XmlAttribute& attribute) {
        const std::size_t length = attribute.name_size() + 1;
        char* name = static_cast<char*>(allocator_.Malloc(length));
        name[0] = kAttributePrefix;
        std::memcpy(name + 1, attribute.name(), attribute.name_size());
        return referenceTo({name, length});
    }

    void appendChildMembers(const XmlNode& element, JsonValue& object) {
        SeenNames seen;
        for (const XmlNode* child = element.first_node(); child != nullptr;
             child = child->next_sibling()) {
            const std::string_view name = memberNameOf(*child);
            JsonValue value = valueOf(*child);
            if (seen.seenBefore(name)) {
                appendRepeated(object, name, value);
            } else {
                object.AddMember(referenceTo(name), value, allocator_);
            }
        }
    }

    // The first member called `name` and the new value become one array,
    // which is appended as the last member; RemoveMember moves the object's
    // last member into the place it leaves.
    void appendRepeated(JsonValue& object, std::string_view name, JsonValue& value) {
        const JsonValue key = referenceTo(name);
        const auto member = object.FindMember(key);
        // A distance, because clang refuses rapidjson's iterator == in C++20
        // (ambiguous with its reversed form).
        if (object.MemberEnd() - member == 0) {
            object.AddMember(referenceTo(name), value, allocator_);
            return;
        }
        JsonValue values;
        if (member->value.IsArray()) {
            values = member->value;  // rapidjson's assignment moves
        } else {
            values.SetArray();
            values.PushBack(member->value, allocator_);
        }
        values.PushBack(value, allocator_);
        object.RemoveMember(member);
        object.AddMember(referenceTo(name), values, allocator_);
    }

    JsonAllocator& allocator_;
};

}  // namespace

JsonValue jsonTreeOf(const rapidxml::xml_document<char>& document, JsonAllocator& allocator) {
    JsonTreeBuilder builder(allocator);
    JsonValue result(rapidjson::kObjectType);
    for (const XmlNode* node = document.first_node(); node != nullptr;
         node = node->next_sibling()) {
        if (node->type() != rapidxml::node_element) continue;
        result.AddMember(referenceTo(JsonTreeBuilder::memberNameOf(*node)), builder.valueOf(*node),
                         allocator);
    }
    return result;
}

}  // namespace trellis
