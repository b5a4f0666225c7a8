// The command line of trellis-log: which log, which records, how many, in
// which form. Parsing only, by getopt_long, so the spellings are those of
// every GNU tool. Value types; parse from one thread (getopt's state is the
// process's).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trellis {

inline constexpr const char* kUsage =
    "usage: trellis-log [options]\n"
    "Prints Trellis's own log as UTF-8 lines, one record a line, as the file holds\n"
    "them. Without --file it reads this user's log where Trellis writes it.\n"
    "\n"
    "  -F, --file=F           read the log F instead\n"
    "  -a, --all              the rolled copies too, oldest first, before the log\n"
    "  -f, --follow           keep reading as records arrive, across rolls, until\n"
    "                         SIGINT or SIGTERM\n"
    "  -n, --lines=N          only the last N records (N or all); with --follow,\n"
    "                         the last N, then what arrives\n"
    "  -r, --reverse          the newest record first\n"
    "  -p, --level=L          records at level L and above, or in the range L..H:\n"
    "                         a number (10 TRACE ... 70 NONE), a name the lines\n"
    "                         show (TRACE, DEBUG, INFO, WARN, ERROR, FATAL, NONE;\n"
    "                         ALL: every record) or syslog's (emerg, alert, crit:\n"
    "                         FATAL; err: ERROR; warning: WARN; notice, info:\n"
    "                         INFO; debug: DEBUG), in any case\n"
    "  -S, --since=T          records stamped at T or later (local time)\n"
    "  -U, --until=T          records stamped at T or earlier\n"
    "                         T: 2026-01-05 08:05:09[.250], 2026-01-05T08:05,\n"
    "                         2026-01-05, 08:05[:09] (today), a time in UTC with\n"
    "                         \" UTC\" after it, 01/05/26 08:05:09[:250] (as lines\n"
    "                         show it), @SECONDS (since 1970), now, today,\n"
    "                         yesterday, tomorrow, or a span before or after now:\n"
    "                         -30s, -5min, \"5 min ago\", \"1h 30min ago\", +2h\n"
    "  -g, --grep=RE          records whose line matches the POSIX extended regular\n"
    "                         expression RE (as grep -E reads it), letter case\n"
    "                         counting\n"
    "  -i                     --grep ignores letter case\n"
    "      --case-sensitive[=yes|no]\n"
    "                         whether --grep tells letter case apart (yes alone)\n"
    "  -o, --output=F         text (the default; short is the same): each line as\n"
    "                         the log holds it; cat: the message alone;\n"
    "                         json: one JSON object a record, its fields named,\n"
    "                         the time also as ISO 8601 and in microseconds since\n"
    "                         1970; json-pretty: the same, indented\n"
    "      --no-color         no colour (else WARN and above are coloured on a\n"
    "                         terminal, unless NO_COLOR is set)\n"
    "  -h, --help             this text\n"
    "      --version          the version\n"
    "\n"
    "A line that is not a record line is printed as it stands (with --output json,\n"
    "as an object holding only \"message\"); only --grep can leave it out. A line\n"
    "longer than 65536 units cannot be a record: it is cut there and marked.\n";

enum class OutputForm { Text, Cat, Json, JsonPretty };

struct ReaderOptions {
    std::optional<std::string> file;
    bool all = false;
    bool follow = false;
    std::optional<uint64_t> lines;  // none: every record
    bool reverse = false;
    std::optional<int32_t> minimumLevel;
    std::optional<int32_t> maximumLevel;
    std::optional<int64_t> since;  // local time numbers (time_bound.h)
    std::optional<int64_t> until;
    std::optional<std::string> grep;  // a POSIX extended regular expression, valid
    bool caseSensitive = true;
    OutputForm output = OutputForm::Text;
    bool noColor = false;
    bool help = false;
    bool version = false;
};

struct ReaderOptionsResult {
    std::optional<ReaderOptions> options;
    std::string error;  // one line naming the option, when options is empty
};

// `arguments` without the program's name. `nowSeconds` is the clock that
// relative times (--since -10m) count from.
ReaderOptionsResult parseReaderOptions(const std::vector<std::string>& arguments,
                                       int64_t nowSeconds);

// A level as --level takes it: a number, or a level name of the log or of
// syslog in any letter case. False, `level` untouched, for anything else.
bool parseLevel(const std::string& text, int32_t& level);

// --level's value: one level L (L and above) or a range L..H (both ends
// included, either order). False, the bounds untouched, for anything else.
bool parseLevelRange(const std::string& text, std::optional<int32_t>& minimum,
                     std::optional<int32_t>& maximum);

}  // namespace trellis
