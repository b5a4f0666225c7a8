// trellis-log: prints Trellis's own log, a UTF-16LE file of CR LF lines, as
// UTF-8 lines: this user's log where Trellis writes it, or any other with
// --file; the rolled copies too with --all; and with --follow, the records
// that arrive from then on, across rolls, until SIGINT or SIGTERM. Filters
// by level, time and text; prints text or JSON (reader_options.h).
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "logging/log_env.h"
#include "logging/log_location.h"
#include "tools/trellis-log/line_printer.h"
#include "tools/trellis-log/log_file_reader.h"
#include "tools/trellis-log/log_follower.h"
#include "tools/trellis-log/reader_options.h"
#include "util/signal_watch.h"
#include "util/utf8_codec.h"

namespace {

using trellis::logreader::LinePrinter;
using trellis::logreader::ReaderOptions;

// How often a followed log is looked at.
constexpr int kFollowIntervalMs = 100;

void printError(const std::string& text) { std::cerr << "trellis-log: " << text << "\n"; }

// The log Trellis writes for this user, by the logging layer's own rule.
bool ownLogPath(std::string& path) {
    std::u16string location;
    if (!brio::ownLogFile(brio::systemLogEnv(), location)) return false;
    path = trellis::utf8::fromUtf16(location.c_str());
    return true;
}

std::vector<std::string> rolledCopies(const std::string& path) {
    std::vector<std::string> copies;
    for (const std::u16string& copy :
         brio::rolledLogFiles(brio::systemLogEnv(), trellis::utf8::toUtf16(path.c_str()))) {
        copies.push_back(trellis::utf8::fromUtf16(copy.c_str()));
    }
    return copies;
}

// True when a signal came during the wait.
bool signalledWithin(int signalFd, int milliseconds) {
    pollfd fd{signalFd, POLLIN, 0};
    const int ready = ::poll(&fd, 1, milliseconds);
    return ready > 0 && (fd.revents & POLLIN) != 0;
}

// Blocks SIGINT and SIGTERM for its whole run, so that they end its loop.
int follow(const std::string& path, LinePrinter& printer) {
    const trellis::SignalWatch signals;
    trellis::logreader::LogFollower follower(path, printer);
    std::string reported;
    for (;;) {
        follower.look();
        if (!follower.openProblem().empty() && follower.openProblem() != reported) {
            reported = follower.openProblem();
            printError(reported + "; waiting for it");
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
    LinePrinter printer(options, STDOUT_FILENO);
    int status = 0;
    if (options.all) {
        for (const std::string& copy : rolledCopies(path)) {
            std::string error;
            if (!trellis::logreader::printWholeFile(copy, printer, error)) {
                printError(error);
                status = 1;
            }
            if (!printer.flush()) return status;
        }
    }
    if (options.follow) return follow(path, printer) == 0 ? status : 1;
    std::string error;
    if (!trellis::logreader::printWholeFile(path, printer, error)) {
        printError(error);
        status = 1;
    }
    printer.flush();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed =
        trellis::logreader::parseReaderOptions(std::vector<std::string>(argv + 1, argv + argc),
                                               static_cast<int64_t>(std::time(nullptr)));
    if (!parsed.options) {
        std::cerr << "trellis-log: " << parsed.error << "\n\n" << trellis::logreader::kUsage;
        return 2;
    }
    if (parsed.options->help) {
        std::cout << trellis::logreader::kUsage;
        return 0;
    }
    if (parsed.options->version) {
        std::cout << "trellis-log " << TRELLIS_VERSION << "\n";
        return 0;
    }
    return run(*parsed.options);
}
