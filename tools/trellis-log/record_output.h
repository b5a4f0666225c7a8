// The two forms trellis-log prints a line in. Text: the line as the log
// holds it, in UTF-8; its escapes stay, and a raw control character that an
// older writer left in it is shown as its escape, so no line can drive the
// terminal. JSON: one object per line, as journalctl -o json writes one per
// entry, every value a string: "time", "level", "context1" to "context4",
// "detail1", "detail2", "thread" and "message", the fields decoded from the
// escape (a field that is no well-formed escape stays as it stands); a line
// that is no record line becomes {"message": the line}. Each line ends in
// "\n". Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

#include "logging/record_line.h"

namespace trellis::logreader {

void appendTextLine(std::u16string_view line, std::string& out);

// `record` is the line taken apart, or null when it is no record line.
void appendJsonLine(std::u16string_view line, const brio::RecordLineParts* record,
                    std::string& out);

}  // namespace trellis::logreader
