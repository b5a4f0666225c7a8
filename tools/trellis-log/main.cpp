// trellis-log: prints Trellis's own log, a UTF-16LE file of CR LF lines, as
// UTF-8 lines: this user's log where Trellis writes it, or any other with
// --file; the rolled copies too with --all; only the last N records with
// --lines, newest first with --reverse; and with --follow, the records that
// arrive from then on, across rolls, until SIGINT or SIGTERM. Filters by
// level, time and regular expression; prints text, cat or JSON
// (reader_options.h).
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "logging/log_env.h"
#include "logging/log_location.h"
#include "tools/trellis-log/backward_reader.h"
#include "tools/trellis-log/host_unit.h"
#include "tools/trellis-log/line_printer.h"
#include "tools/trellis-log/log_file_reader.h"
#include "tools/trellis-log/log_follower.h"
#include "tools/trellis-log/reader_options.h"
#include "util/signal_watch.h"
#include "util/utf8_codec.h"

namespace {

using trellis::BackwardReader;
using trellis::LinePrinter;
using trellis::LogLine;
using trellis::ReaderOptions;
using trellis::UniqueFd;

// How often a followed log is looked at.
constexpr int kFollowIntervalMs = 100;

constexpr char kJournalHint[] =
    "trellis-host runs as a user service and its records go to the journal: "
    "journalctl --user -u trellis-host";

void printError(const std::string& text) { std::cerr << "trellis-log: " << text << "\n"; }

// The log Trellis writes for this user, by the logging layer's own rule.
bool ownLogPath(std::string& path) {
    std::u16string location;
    if (!brio::ownLogFile(brio::systemLogEnv(), location)) return false;
    path = trellis::fromUtf16(location.c_str());
    return true;
}

std::vector<std::string> rolledCopies(const std::string& path) {
    std::vector<std::string> copies;
    for (const std::u16string& copy :
         brio::rolledLogFiles(brio::systemLogEnv(), trellis::toUtf16(path.c_str()))) {
        copies.push_back(trellis::fromUtf16(copy.c_str()));
    }
    return copies;
}

// The own log is missing while the service runs: its records are in the
// journal (the service gives Trellis a log function).
bool ownLogGoesToTheJournal(const ReaderOptions& options, const std::string& path) {
    struct stat status {};
    return !options.file && ::stat(path.c_str(), &status) != 0 && errno == ENOENT &&
           trellis::hostUnitRuns();
}

bool colourWanted(const ReaderOptions& options) {
    if (options.noColor) return false;
    const char* const noColor = std::getenv("NO_COLOR");
    if (noColor != nullptr && noColor[0] != '\0') return false;
    const char* const terminal = std::getenv("TERM");
    if (terminal != nullptr && std::strcmp(terminal, "dumb") == 0) return false;
    return ::isatty(STDOUT_FILENO) == 1;
}

// One file to read: the rolled copies first, the live log last.
struct LogSource {
    std::string path;
    UniqueFd file;
    int64_t end = 0;  // its even size when it was opened
    bool live = false;
};

// Where printing begins: a source and an offset into it.
struct StartPoint {
    std::size_t source = 0;
    int64_t offset = 0;
};

bool followed(const ReaderOptions& options, const LogSource& source) {
    return options.follow && source.live;
}

// The start of the last `count` lines that the printer keeps, over all the
// sources; of a followed live log only its ended lines count.
StartPoint lastLinesStart(const ReaderOptions& options, std::vector<LogSource>& sources,
                          uint64_t count, LinePrinter& printer) {
    uint64_t found = 0;
    for (std::size_t i = sources.size(); i-- > 0;) {
        const LogSource& source = sources[i];
        if (!source.file.valid()) continue;
        BackwardReader reader(source.file, source.end, !followed(options, source));
        if (count == 0) return {i, followed(options, source) ? reader.completeEnd() : source.end};
        LogLine line;
        int64_t start = 0;
        while (reader.previous(line, start)) {
            if (printer.keeps(line) && ++found == count) return {i, start};
        }
    }
    return {0, 0};
}

// False when a file could not be read to its start (said on standard error).
bool printNewestFirst(const ReaderOptions& options, std::vector<LogSource>& sources,
                      LinePrinter& printer) {
    uint64_t printed = 0;
    bool allRead = true;
    for (std::size_t i = sources.size(); i-- > 0;) {
        if (!sources[i].file.valid()) continue;
        BackwardReader reader(sources[i].file, sources[i].end, true);
        LogLine line;
        int64_t start = 0;
        while ((!options.lines || printed < *options.lines) && reader.previous(line, start)) {
            if (printer.print(line)) ++printed;
        }
        if (reader.failed()) {
            printError(sources[i].path + ": " + std::strerror(errno));
            allRead = false;
        }
        if (!printer.flush()) break;
    }
    return allRead;
}

// True when a signal came during the wait.
bool signalledWithin(int signalFd, int milliseconds) {
    pollfd fd{signalFd, POLLIN, 0};
    const int ready = ::poll(&fd, 1, milliseconds);
    return ready > 0 && (fd.revents & POLLIN) != 0;
}

// Blocks SIGINT and SIGTERM for its whole run, so that they end its loop.
int follow(const ReaderOptions& options, const std::string& path, LogSource& live, int64_t offset,
           LinePrinter& printer) {
    const trellis::SignalWatch signals;
    trellis::LogFollower follower(path, printer);
    if (live.file.valid()) follower.startFrom(std::move(live.file), offset);
    std::string reported;
    for (;;) {
        follower.look();
        if (!follower.openProblem().empty() && follower.openProblem() != reported) {
            reported = follower.openProblem();
            std::string line = reported + "; waiting for it";
            if (ownLogGoesToTheJournal(options, path))
                line += std::string(" (") + kJournalHint + ")";
            printError(line);
        }
        if (!printer.flush()) return 0;  // nobody reads the output any more
        if (signalledWithin(signals.descriptor(), kFollowIntervalMs)) return 0;
    }
}

int run(const ReaderOptions& options) {
    std::string path;
    if (options.file) {
        path = *options.file;
    } else if (!ownLogPath(path)) {
        printError(
            "cannot tell where this user's log is (the temporary folder's name is not UTF-8)");
        return 1;
    }
    int status = 0;
    std::vector<std::string> paths = options.all ? rolledCopies(path) : std::vector<std::string>();
    paths.push_back(path);
    std::vector<LogSource> sources(paths.size());
    sources.back().live = true;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        sources[i].path = paths[i];
        std::string error;
        sources[i].file = trellis::openLogFile(paths[i], error);
        sources[i].end = sources[i].file.valid() ? trellis::evenSizeOf(sources[i].file) : 0;
        if (sources[i].file.valid() || followed(options, sources[i])) continue;
        if (sources[i].live && ownLogGoesToTheJournal(options, path)) {
            error += std::string("; ") + kJournalHint;
        }
        printError(error);
        status = 1;
    }

    LinePrinter printer(options, STDOUT_FILENO, colourWanted(options));
    if (options.reverse) return printNewestFirst(options, sources, printer) ? status : 1;
    const StartPoint start =
        options.lines ? lastLinesStart(options, sources, *options.lines, printer) : StartPoint{};
    for (std::size_t i = start.source; i < sources.size(); ++i) {
        if (followed(options, sources[i])) break;
        if (!sources[i].file.valid()) continue;
        const int64_t from = i == start.source ? start.offset : 0;
        if (!trellis::printRange(sources[i].file, from, sources[i].end, printer)) {
            printError(sources[i].path + ": " + std::strerror(errno));
            status = 1;
        }
        if (!printer.flush()) return status;
    }
    if (!options.follow) return status;
    const int64_t liveFrom = start.source == sources.size() - 1 ? start.offset : 0;
    return follow(options, path, sources.back(), liveFrom, printer) == 0 ? status : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // --grep reads multibyte characters in the user's own character set.
    std::setlocale(LC_CTYPE, "");
    const auto parsed = trellis::parseReaderOptions(std::vector<std::string>(argv + 1, argv + argc),
                                                    static_cast<int64_t>(std::time(nullptr)));
    if (!parsed.options) {
        std::cerr << "trellis-log: " << parsed.error
                  << "\nTry 'trellis-log --help' for more information.\n";
        return 2;
    }
    if (parsed.options->help) {
        std::cout << trellis::kUsage;
        return 0;
    }
    if (parsed.options->version) {
        std::cout << "trellis-log " << TRELLIS_VERSION << "\n";
        return 0;
    }
    return run(*parsed.options);
}
