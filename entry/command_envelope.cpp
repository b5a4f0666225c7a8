// parseCommandXml: one XMLParser query per envelope field, in the order of
// the record's envelope form.
#include "entry/command_envelope.h"

#include "xml/xml_parser.h"

namespace trellis {
namespace {

struct TextField {
    const char16_t* query;
    std::u16string CommandRecord::*field;
};

// Before xmlData, which is read from its element's first child.
constexpr TextField kLeadingTextFields[] = {
    {u"//command/requestID", &CommandRecord::requestID},
    {u"//command/targetType", &CommandRecord::targetType},
    {u"//command/targetID", &CommandRecord::targetID},
    {u"//command/targetVersion", &CommandRecord::targetVersion},
    {u"//command/targetInstanceID", &CommandRecord::targetInstanceID},
    {u"//command/sourceID", &CommandRecord::sourceID},
    {u"//command/sourceVersion", &CommandRecord::sourceVersion},
    {u"//command/sourceInstanceID", &CommandRecord::sourceInstanceID},
    {u"//command/message", &CommandRecord::message},
};

constexpr char16_t kXmlDataQuery[] = u"//command/xmlData";

// A flag: `whenExact` for its exact text, the opposite for any other text; a
// missing element leaves the record's default.
struct FlagField {
    const char16_t* query;
    bool CommandRecord::*field;
    const char16_t* exact;
    bool whenExact;
};

constexpr FlagField kFlagFields[] = {
    {u"//command/isAsync", &CommandRecord::isAsync, u"true", true},
    {u"//command/enableLog", &CommandRecord::enableLog, u"false", false},
    {u"//command/mainThread", &CommandRecord::mainThread, u"true", true},
};

}  // namespace

CommandRecord parseCommandXml(const std::u16string& xmlText) {
    CommandRecord record;
    XMLParser parser;
    if (!parser.initWithXMLString(xmlText)) return record;

    for (const TextField& text : kLeadingTextFields) {
        parser.stringValueForXQuery(text.query, record.*text.field);
    }
    parser.getNodeFirstChildString(parser.getNodeForXQuery(kXmlDataQuery), record.xmlData);
    for (const FlagField& flag : kFlagFields) {
        std::u16string value;
        if (parser.stringValueForXQuery(flag.query, value)) {
            record.*flag.field = value == flag.exact ? flag.whenExact : !flag.whenExact;
        }
    }
    return record;
}

}  // namespace trellis
