// Parsing script lines and command envelopes; building CommandArgs blocks.
#include "host/script_command.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "util/command_line.h"
#include "util/utf8_codec.h"

namespace trellis {
namespace {

// Turns one input line into a ScriptLine, with failures returned as the Error kind and a text.
// parseScriptLine trims the line and chooses by its first character: '!' goes to parseDirective,
// '<' to parseEnvelope, anything else to parseShortCommand. Both command forms look names up in
// commandFields(), whose entries point to a text or a flag member of the command, and store text
// as UTF-16. The short form rejects an unknown field, while the envelope skips an unknown element.
ScriptLine errorLine(const std::string& text) {
    ScriptLine line;
    line.kind = ScriptLine::Kind::Error;
    line.error = text;
    return line;
}

// Exact, case-sensitive match; on false, out is left as it was.
bool parseFlag(const std::string& text, bool& out) {
    if (text == "1" || text == "true") {
        out = true;
        return true;
    }
    if (text == "0" || text == "false") {
        out = false;
        return true;
    }
    return false;
}

// Keeps empty parts and returns at least one: "a::c" gives "a", "" and "c", and an empty text
// gives one empty part.
std::vector<std::string> splitColons(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto colon = text.find(':', start);
        parts.push_back(
            text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) return parts;
        start = colon + 1;
    }
}

// The command's field of this name, or null.
const trellis::CommandField* fieldNamed(const std::string& name) {
    for (const trellis::CommandField& field : trellis::commandFields()) {
        if (name == field.name) return &field;
    }
    return nullptr;
}

// Applies one FIELD=VALUE word; an error text when it does not fit.
std::string applyField(ScriptCommand& command, const std::string& field, const std::string& value) {
    // "data" is a short name for xmlData in this syntax only; parseEnvelope looks its element
    // names up unchanged.
    const trellis::CommandField* known = fieldNamed(field == "data" ? "xmlData" : field);
    if (known != nullptr && known->text != nullptr) {
        command.*known->text = trellis::toUtf16(value.c_str());
        return {};
    }
    // An entry without a text member is taken to have a flag member, so each entry of the table
    // must set one of the two.
    if (known != nullptr) {
        return parseFlag(value, command.*known->flag)
                   ? std::string()
                   : field + " takes 0, 1, true or false, not " + value;
    }
    if (field == "version") {
        if (value != "1" && value != "2" && value != "3")
            return "version takes 1, 2 or 3, not " + value;
        // The check above admits a single digit only, so "3" becomes 3 and "03" never gets here.
        command.version = value[0] - '0';
        return {};
    }
    if (field == "to" || field == "from") {
        const auto parts = splitColons(value);
        if (parts.size() > (field == "to" ? 4u : 3u))
            return "too many ':' parts in " + field + "=" + value;
        // Part i goes to entry i, and the limits of 4 and 3 above keep i inside these arrays.
        // to=a:b sets targetType to a and targetID to b and leaves the other two alone; from=b:1
        // has no type part and sets sourceID and sourceVersion. An empty part stores an empty
        // string.
        std::u16string* targets[] = {&command.targetType, &command.targetID, &command.targetVersion,
                                     &command.targetInstanceID};
        std::u16string* sources[] = {&command.sourceID, &command.sourceVersion,
                                     &command.sourceInstanceID};
        for (std::size_t i = 0; i < parts.size(); ++i)
            *(field == "to" ? targets[i] : sources[i]) = trellis::toUtf16(parts[i].c_str());
        return {};
    }
    return "unknown field " + field;
}

ScriptLine parseShortCommand(const std::string& text) {
    const auto words = trellis::splitCommandLine(text);
    if (!words) return errorLine("unterminated quote or escape");
    // No words at all gives the default Empty line, not an error.
    if (words->empty()) return {};
    ScriptLine line;
    line.kind = ScriptLine::Kind::Command;
    line.command.message = trellis::toUtf16(words->front().c_str());
    for (std::size_t i = 1; i < words->size(); ++i) {
        const std::string& word = (*words)[i];
        // Splits at the first '=', so the value may contain more of them: data=a=b gives the value
        // "a=b". A word that starts with '=' has no field name and is refused.
        const auto equals = word.find('=');
        if (equals == std::string::npos || equals == 0)
            return errorLine("expected FIELD=VALUE, not " + word);
        const std::string problem =
            applyField(line.command, word.substr(0, equals), word.substr(equals + 1));
        // The first bad field discards the whole command. A repeated field is applied again, so
        // the last one wins, unlike in an envelope.
        if (!problem.empty()) return errorLine(problem);
    }
    return line;
}

ScriptLine parseDirective(const std::string& text) {
    const auto words = trellis::splitCommandLine(text);
    if (!words || words->empty()) return errorLine("empty directive");
    ScriptLine line;
    // The word count is part of the match, so "!quit now" ends up as an unknown directive.
    if ((*words)[0] == "!quit" && words->size() == 1) {
        line.kind = ScriptLine::Kind::Quit;
        return line;
    }
    if ((*words)[0] == "!sleep" && words->size() == 2) {
        // strtol reports overflow only through errno and does not clear it on success, so an old
        // value would look like a failure.
        errno = 0;
        char* end = nullptr;
        const long ms = std::strtol((*words)[1].c_str(), &end, 10);
        // A rest such as the "s" in "5s" is caught by *end. A quoted empty word has no rest and
        // would read as 0, hence the separate test for it.
        if (errno != 0 || *end != '\0' || ms < 0 || (*words)[1].empty())
            return errorLine("!sleep takes milliseconds");
        line.kind = ScriptLine::Kind::Sleep;
        line.sleepMs = ms;
        return line;
    }
    return errorLine("unknown directive " + (*words)[0] + " (known: !sleep MS, !quit)");
}

struct DocDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// libxml2 returns an allocated copy, which is freed here once it is in the string; null becomes an
// empty text.
std::string contentOf(const xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

// Serialises the node with its own tags, at level 0 and unformatted, so no indentation is added to
// the markup. The text is copied out before the buffer is freed.
std::string markupOf(xmlDoc* doc, xmlNode* node) {
    xmlBuffer* buffer = xmlBufferCreate();
    if (buffer == nullptr) return {};
    xmlNodeDump(buffer, doc, node, 0, 0);
    std::string text(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                     static_cast<std::size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return text;
}

// Goes through siblings and descends into each element before moving to the next, so the match is
// the first in document order. Only the node's name is compared, not its namespace. A null node
// gives null.
xmlNode* findCommand(xmlNode* node) {
    for (; node != nullptr; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        if (xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>("command")) == 0) return node;
        if (xmlNode* inner = findCommand(node->children)) return inner;
    }
    return nullptr;
}

}  // namespace

ScriptLine parseScriptLine(const std::string& line) {
    const auto start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] == '#') return {};
    std::string text = line.substr(start);
    // Lines from a CRLF file end in '\r'. The first character is known not to be blank, so text
    // cannot become empty and text[0] below is valid.
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    if (text[0] == '!') return parseDirective(text);
    if (text[0] != '<') return parseShortCommand(text);
    std::string error;
    auto command = parseEnvelope(text, &error);
    if (!command) return errorLine(error);
    ScriptLine result;
    result.kind = ScriptLine::Kind::Command;
    result.command = *command;
    return result;
}

std::optional<ScriptCommand> parseEnvelope(const std::string& xml, std::string* error) {
    // The given encoding overrides one declared in the text. NONET forbids network access while
    // parsing, and the other two options keep libxml2 from printing, as the reason goes to *error.
    // The nodes used below belong to doc and live only as long as it does.
    std::unique_ptr<xmlDoc, DocDeleter> doc(
        xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8",
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        if (error != nullptr) *error = "not a well-formed XML command envelope";
        return std::nullopt;
    }
    xmlNode* element = findCommand(xmlDocGetRootElement(doc.get()));
    if (element == nullptr) {
        if (error != nullptr) *error = "no command element in the envelope";
        return std::nullopt;
    }
    // Starts from the defaults, so a field whose element is absent keeps its default, and version
    // stays 3.
    ScriptCommand command;
    std::map<std::string, bool> seen;
    for (xmlNode* child = element->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        const std::string name = reinterpret_cast<const char*>(child->name);
        // An empty first element counts too: a later one of the same name with content is still
        // skipped.
        if (!seen.emplace(name, true).second) continue;  // the first of a repeated element wins
        const trellis::CommandField* field = fieldNamed(name);
        // Tested before the table's text branch, which would keep the text and lose the tags. A
        // first child <a>1</a> is stored as that markup; if a blank precedes it, the first child
        // is the blank text and only that is stored.
        if (name == "xmlData") {
            // xmlData is its first child's text or markup.
            xmlNode* first = child->children;
            if (first != nullptr)
                command.xmlData = trellis::toUtf16(
                    (first->type == XML_TEXT_NODE ? contentOf(first) : markupOf(doc.get(), first))
                        .c_str());
        } else if (field != nullptr && field->text != nullptr) {
            command.*field->text = trellis::toUtf16(contentOf(child).c_str());
        } else if (name == "isAsync") {
            // Stricter than parseFlag: "1" counts as false here, while for enableLog everything
            // but "false", even an empty element, counts as true.
            command.isAsync = contentOf(child) == "true";
        } else if (name == "enableLog") {
            command.enableLog = contentOf(child) != "false";
        } else if (name == "mainThread") {
            command.mainThread = contentOf(child) == "true";
        }
    }
    return command;
}

}  // namespace trellis
