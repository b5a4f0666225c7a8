// The command line of trellis-log: which log, which records, in which form.
// Parsing only. Value types, one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trellis::logreader {

inline constexpr const char* kUsage =
    "usage: trellis-log [options]\n"
    "Prints Trellis's own log as UTF-8 lines, one record a line. Without --file it\n"
    "reads this user's log where Trellis writes it.\n"
    "\n"
    "  --file F, -F F       read the log F instead\n"
    "  --all, -a            the rolled copies too, oldest first, before the log itself\n"
    "  --follow, -f         keep reading as records arrive, across rolls, until\n"
    "                       SIGINT or SIGTERM\n"
    "  --level L, -p L      records at level L and above: a number, or TRACE, DEBUG,\n"
    "                       INFO, WARN, ERROR, FATAL, NONE, ALL (every record); a\n"
    "                       record shown as ALL counts as TRACE\n"
    "  --since T, -S T      records stamped at T or later (local time)\n"
    "  --until T, -U T      records stamped at T or earlier\n"
    "                       T: 2026-01-05 08:05:09, 2026-01-05T08:05, 2026-01-05,\n"
    "                       08:05[:09] (today), 01/05/26 08:05:09[:250] (as lines\n"
    "                       show it), now, today, yesterday, -30s, -10m, -2h, -1d\n"
    "  --grep TEXT, -g TEXT records whose line holds TEXT (case-sensitive)\n"
    "  --output F, -o F     text (the default): each line as the log holds it;\n"
    "                       json: one JSON object per record with its fields named,\n"
    "                       their escapes decoded\n"
    "  --help, -h           this text\n"
    "  --version            the version\n"
    "\n"
    "A line that is not a record line is printed as it stands (with --output json,\n"
    "as an object holding only \"message\"); only --grep can leave it out.\n";

enum class OutputForm { Text, Json };

struct ReaderOptions {
    std::optional<std::string> file;
    bool all = false;
    bool follow = false;
    std::optional<int32_t> minimumLevel;
    std::optional<int64_t> since;  // local time numbers (time_bound.h)
    std::optional<int64_t> until;
    std::optional<std::string> grep;
    OutputForm output = OutputForm::Text;
    bool help = false;
    bool version = false;
};

struct ReaderOptionsResult {
    std::optional<ReaderOptions> options;
    std::string error;
};

// `nowSeconds` is the clock that relative times (--since -10m) count from.
ReaderOptionsResult parseReaderOptions(const std::vector<std::string>& arguments,
                                       int64_t nowSeconds);

// A level as --level takes it: a number, or a level name in any letter case.
bool parseLevel(const std::string& text, int32_t& level);

}  // namespace trellis::logreader
