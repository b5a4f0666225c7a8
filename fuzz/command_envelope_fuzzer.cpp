// Fuzz target of the command envelope (parseCommandXml), the document in which
// external applications send commands for the host. The input is the
// envelope's text, UTF-8 (mostly) or raw UTF-16 units. Properties: the flags
// no envelope can set stay false; a text without a command element gives the
// default record; and the record written back as a plain envelope reads back
// as the same record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "entry/command_envelope.h"
#include "fuzz/fuzz_support.h"
#include "util/string_utils.h"
#include "util/xml_escape.h"

namespace {

using trellis::CommandRecord;
using trellis::fuzz::require;

// A value of white space alone is kept only under xml:space="preserve".
bool isBlank(const std::u16string& text) {
    return !text.empty() && text.find_first_not_of(u" \t\r\n") == std::u16string::npos;
}

void appendField(std::u16string& xml, const char16_t* name, const std::u16string& value) {
    const std::u16string tag(name);
    xml += u"<" + tag + (isBlank(value) ? u" xml:space=\"preserve\">" : u">") +
           trellis::xmlEscaped(value, trellis::XmlWhiteSpace::AsReferences) + u"</" + tag + u">";
}

// A plain envelope of the record: every field as its text, xmlData as text.
std::u16string envelopeOf(const CommandRecord& record) {
    std::u16string xml = u"<command>";
    appendField(xml, u"requestID", record.requestID);
    appendField(xml, u"targetType", record.targetType);
    appendField(xml, u"targetID", record.targetID);
    appendField(xml, u"targetVersion", record.targetVersion);
    appendField(xml, u"targetInstanceID", record.targetInstanceID);
    appendField(xml, u"sourceID", record.sourceID);
    appendField(xml, u"sourceVersion", record.sourceVersion);
    appendField(xml, u"sourceInstanceID", record.sourceInstanceID);
    appendField(xml, u"message", record.message);
    appendField(xml, u"xmlData", record.xmlData);
    appendField(xml, u"isAsync", record.isAsync ? u"true" : u"false");
    appendField(xml, u"enableLog", record.enableLog ? u"true" : u"false");
    appendField(xml, u"mainThread", record.mainThread ? u"true" : u"false");
    return xml + u"</command>";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    std::u16string text;
    if (input.ConsumeIntegralInRange<int>(0, 3) == 0) {
        text = trellis::fuzz::remainingAsWide(input);
    } else {
        const std::string bytes = input.ConsumeRemainingBytesAsString();
        trellis::StringUtils::UTF8ToNative(bytes.c_str(), text);
    }

    const CommandRecord record = trellis::parseCommandXml(text);
    require(!record.routedDelivery && !record.externalOrigin && !record.reservedFlag,
            "an envelope set a flag that no envelope carries");
    if (text.find(u"command") == std::u16string::npos) {
        require(record == CommandRecord{}, "a text without a command element changed the record");
    }
    require(trellis::parseCommandXml(envelopeOf(record)) == record,
            "the record written back as an envelope reads back differently");
    return 0;
}
