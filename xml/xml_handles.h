// The handles XMLParser exchanges with its callers: a node, an element and a
// node list, each a counted reference that keeps its document alive for as
// long as it is held (copying adds a reference), and StringMap, the ordered
// map its map queries answer with. Handles belong to the parser's thread.
#pragma once

#include <map>
#include <memory>
#include <string>

struct _xmlDoc;
struct _xmlNode;

namespace trellis {

struct NodeListData;
struct HandleAccess;

// Wide string to wide string, ordered by UTF-16 code units (a shorter prefix
// first). Fill it with emplace, which keeps the first value of a repeated key.
using StringMap = std::map<std::u16string, std::u16string>;

// A node of a document; null when default-constructed or when a query found
// nothing suitable.
class XMLNode {
public:
    XMLNode() noexcept = default;

    bool isNull() const noexcept { return node == nullptr; }
    explicit operator bool() const noexcept { return node != nullptr; }

protected:
    XMLNode(std::shared_ptr<_xmlDoc> owner, _xmlNode* target) noexcept
        : document(std::move(owner)), node(target) {}

private:
    friend struct HandleAccess;

    // Keeps the node valid: a loaded document frees no node before it goes.
    std::shared_ptr<_xmlDoc> document;
    _xmlNode* node = nullptr;
};

// A node that is an element; it serves wherever a node handle is asked for.
class XMLElement : public XMLNode {
public:
    XMLElement() noexcept = default;

private:
    friend struct HandleAccess;
    XMLElement(std::shared_ptr<_xmlDoc> owner, _xmlNode* target) noexcept
        : XMLNode(std::move(owner), target) {}
};

// The nodes one query selected, in document order.
class XMLNodeList {
public:
    XMLNodeList() noexcept = default;

    bool isNull() const noexcept { return data == nullptr; }
    explicit operator bool() const noexcept { return data != nullptr; }

private:
    friend struct HandleAccess;
    explicit XMLNodeList(std::shared_ptr<const NodeListData> selected) noexcept
        : data(std::move(selected)) {}

    std::shared_ptr<const NodeListData> data;
};

}  // namespace trellis
