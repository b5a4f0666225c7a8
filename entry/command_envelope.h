// The two XML texts that carry commands and identities into Trellis: the
// command envelope (root `command`), which an external application sends
// through the messaging library and parseCommandXml turns into a
// CommandRecord; and the start-up document (`CommandLineArguments`) the host
// gives to initialize, whose queries and reading rule live here for
// initWithHost and the applet singleton. Stateless; any thread.
#pragma once

#include <string>

#include "entry/command_record.h"

namespace trellis {

// Reads the first `command` element found at any depth: each field from its
// child element's text, xmlData from its first child (text as it stands, an
// element as markup); isAsync and mainThread only for the exact text "true",
// enableLog false only for the exact text "false". Missing elements, or a
// text that does not load, leave the record's defaults.
CommandRecord parseCommandXml(const std::u16string& xmlText);

// Start-up document: the five child elements initWithHost reads...
inline constexpr char16_t kStartupAppletIDQuery[] = u"//CommandLineArguments/appletID";
inline constexpr char16_t kStartupAppletVersionQuery[] = u"//CommandLineArguments/appletVersion";
inline constexpr char16_t kStartupAppletInstanceIDQuery[] =
    u"//CommandLineArguments/appletInstanceID";
inline constexpr char16_t kStartupAppletDIRQuery[] = u"//CommandLineArguments/appletDIR";
inline constexpr char16_t kStartupIsHighDPIQuery[] = u"//CommandLineArguments/isHighDPI";
// ...and the two attributes the applet singleton reads.
inline constexpr char16_t kStartupApplicationIDQuery[] = u"//CommandLineArguments/@ApplicationID";
inline constexpr char16_t kStartupIsServiceInstanceQuery[] =
    u"//CommandLineArguments/@IsServiceInstance";

// The start-up document's yes: exactly the text "1" (isHighDPI,
// IsServiceInstance); anything else, the empty text of a missing value
// included, is no.
inline bool isExactlyOne(const std::u16string& text) { return text == u"1"; }

}  // namespace trellis
