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

namespace host {
namespace {

ScriptLine errorLine(const std::string& text) {
    ScriptLine line;
    line.kind = ScriptLine::Kind::Error;
    line.error = text;
    return line;
}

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

// The command's texts and flags by their field names.
std::map<std::string, std::string*> textFields(ScriptCommand& command) {
    return {
#define TRELLIS_TEXT_ENTRY(name, since, fresh) {#name, &command.name},
        TRELLIS_COMMAND_TEXT_FIELDS(TRELLIS_TEXT_ENTRY)
#undef TRELLIS_TEXT_ENTRY
    };
}

std::map<std::string, bool*> flagFields(ScriptCommand& command) {
    return {
#define TRELLIS_FLAG_ENTRY(name, since, fresh) {#name, &command.name},
        TRELLIS_COMMAND_FLAG_FIELDS(TRELLIS_FLAG_ENTRY)
#undef TRELLIS_FLAG_ENTRY
    };
}

// Applies one FIELD=VALUE word; an error text when it does not fit.
std::string applyField(ScriptCommand& command, const std::string& field, const std::string& value) {
    std::map<std::string, std::string*> texts = textFields(command);
    texts.emplace("data", &command.xmlData);
    const std::map<std::string, bool*> flags = flagFields(command);
    if (const auto text = texts.find(field); text != texts.end()) {
        *text->second = value;
        return {};
    }
    if (const auto flag = flags.find(field); flag != flags.end()) {
        return parseFlag(value, *flag->second) ? std::string()
                                               : field + " takes 0, 1, true or false, not " + value;
    }
    if (field == "version") {
        if (value != "1" && value != "2" && value != "3")
            return "version takes 1, 2 or 3, not " + value;
        command.version = value[0] - '0';
        return {};
    }
    if (field == "to" || field == "from") {
        const auto parts = splitColons(value);
        if (parts.size() > (field == "to" ? 4u : 3u))
            return "too many ':' parts in " + field + "=" + value;
        std::string* targets[] = {&command.targetType, &command.targetID, &command.targetVersion,
                                  &command.targetInstanceID};
        std::string* sources[] = {&command.sourceID, &command.sourceVersion,
                                  &command.sourceInstanceID};
        for (std::size_t i = 0; i < parts.size(); ++i)
            *(field == "to" ? targets[i] : sources[i]) = parts[i];
        return {};
    }
    return "unknown field " + field;
}

ScriptLine parseShortCommand(const std::string& text) {
    const auto words = trellis::splitCommandLine(text);
    if (!words) return errorLine("unterminated quote or escape");
    if (words->empty()) return {};
    ScriptLine line;
    line.kind = ScriptLine::Kind::Command;
    line.command.message = words->front();
    for (std::size_t i = 1; i < words->size(); ++i) {
        const std::string& word = (*words)[i];
        const auto equals = word.find('=');
        if (equals == std::string::npos || equals == 0)
            return errorLine("expected FIELD=VALUE, not " + word);
        const std::string problem =
            applyField(line.command, word.substr(0, equals), word.substr(equals + 1));
        if (!problem.empty()) return errorLine(problem);
    }
    return line;
}

ScriptLine parseDirective(const std::string& text) {
    const auto words = trellis::splitCommandLine(text);
    if (!words || words->empty()) return errorLine("empty directive");
    ScriptLine line;
    if ((*words)[0] == "!quit" && words->size() == 1) {
        line.kind = ScriptLine::Kind::Quit;
        return line;
    }
    if ((*words)[0] == "!sleep" && words->size() == 2) {
        errno = 0;
        char* end = nullptr;
        const long ms = std::strtol((*words)[1].c_str(), &end, 10);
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

std::string contentOf(const xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

std::string markupOf(xmlDoc* doc, xmlNode* node) {
    xmlBuffer* buffer = xmlBufferCreate();
    if (buffer == nullptr) return {};
    xmlNodeDump(buffer, doc, node, 0, 0);
    std::string text(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                     static_cast<std::size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return text;
}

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
    ScriptCommand command;
    // Every text is its element's content, except xmlData (below).
    std::map<std::string, std::string*> texts = textFields(command);
    texts.erase("xmlData");
    std::map<std::string, bool> seen;
    for (xmlNode* child = element->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        const std::string name = reinterpret_cast<const char*>(child->name);
        if (!seen.emplace(name, true).second) continue;  // the first of a repeated element wins
        if (const auto text = texts.find(name); text != texts.end()) {
            *text->second = contentOf(child);
        } else if (name == "xmlData") {
            xmlNode* first = child->children;
            if (first != nullptr)
                command.xmlData =
                    first->type == XML_TEXT_NODE ? contentOf(first) : markupOf(doc.get(), first);
        } else if (name == "isAsync") {
            command.isAsync = contentOf(child) == "true";
        } else if (name == "enableLog") {
            command.enableLog = contentOf(child) != "false";
        } else if (name == "mainThread") {
            command.mainThread = contentOf(child) == "true";
        }
    }
    return command;
}

// Fields of a later version than the command's stay null and 0, as a host
// built for that version would leave them.
CommandBlock::CommandBlock(const ScriptCommand& command) {
    block.version = command.version;
#define TRELLIS_WRITE_TEXT(name, since, fresh)                 \
    texts.name = trellis::utf8::toUtf16(command.name.c_str()); \
    if (TRELLIS_COMMAND_HOLDS(command.version, since)) block.name = texts.name.c_str();
    TRELLIS_COMMAND_TEXT_FIELDS(TRELLIS_WRITE_TEXT)
#undef TRELLIS_WRITE_TEXT
#define TRELLIS_WRITE_FLAG(name, since, fresh) \
    if (TRELLIS_COMMAND_HOLDS(command.version, since)) block.name = command.name ? 1 : 0;
    TRELLIS_COMMAND_FLAG_FIELDS(TRELLIS_WRITE_FLAG)
#undef TRELLIS_WRITE_FLAG
}

}  // namespace host
