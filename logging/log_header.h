// LogHeader: the block of lines (banner, labelled entries, footer) that opens
// a log file after a roll, and buildLogHeader, which fills it once at
// start-up. Written by the file target's writeHeader. Building reads files
// and the environment through a LogEnv; call it during set-up.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "logging/log_env.h"

namespace brio {

struct OsFacts;

struct LogHeader {
    std::u16string banner;
    std::map<std::u16string, std::u16string> entries;  // label -> value, code-unit order
    std::u16string footer;
    bool updateFlag = false;  // merge into the stored header when passed to writeHeader
};

// Fills `header`: 78 asterisks as banner and footer, and the entries
// "Bit: ", "OS Build Version: ", "OS Locale: ", "OS Name: ", "OS Version: "
// and, when the product executable carries a version, "VTS Version: ".
void buildLogHeader(LogEnv& env, LogHeader& header);

// buildLogHeader from given sources: the system facts, the language code,
// and the product executable's path ("" when the product folder is unknown).
void buildLogHeader(LogHeader& header, const OsFacts& os, const std::u16string& language,
                    const std::u16string& productExecutable);

// "major.minor.servicePack" in decimal.
std::u16string osVersionText(int32_t major, int32_t minor, int32_t servicePack);

}  // namespace brio
