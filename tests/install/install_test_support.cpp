// Helpers of the install tests.
#include "tests/install/install_test_support.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <string_view>
#include <thread>

namespace trellis::test {

RunResult runToEnd(const std::vector<std::string>& arguments, const Environment& environment,
                   std::chrono::milliseconds timeout) {
    RunResult result;
    std::unique_ptr<ChildProcess> process = ChildProcess::start(arguments, environment);
    // A program that can't be started is reported through the output text, which the tests print
    // on failure; the status keeps its initial value.
    if (!process) {
        result.output =
            "could not start " + (arguments.empty() ? std::string("nothing") : arguments.front());
        return result;
    }
    // A child that reads its input sees the end of it at once and doesn't wait for lines until the
    // timeout.
    process->closeInput();
    result.status = process->wait(timeout);
    // Errors follow the whole of the output, so the order between the two streams is lost, but one
    // search covers both.
    result.output = process->output() + process->errors();
    return result;
}

RunResult runShell(const std::string& script, const Environment& environment,
                   std::chrono::milliseconds timeout) {
    return runToEnd({"/bin/sh", "-c", script}, environment, timeout);
}

// trellis-host prints "line N: "MESSAGE" -> ANSWER" for the Nth line it read.
std::string HostScript::command(const std::string& line) {
    const std::string marker = "line " + std::to_string(++linesWritten) + ": ";
    host.writeInput(line + "\n");
    if (!host.waitForOutput(marker, std::chrono::seconds(10))) return {};
    const std::string out = host.output();
    const auto start = out.find(marker);
    const auto end = out.find('\n', start);
    const std::string printed =
        out.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The last arrow is taken because the message may contain one itself. An answer printed as "1"
    // keeps its quotes.
    const auto arrow = printed.rfind(" -> ");
    return arrow == std::string::npos ? std::string() : printed.substr(arrow + 4);
}

Environment peerEnvironment(const std::string& busAddress, const std::string& scratch) {
    // Temporary files and user data stay under the test's scratch folder, and the system's data
    // folders are replaced.
    return {{"DBUS_SESSION_BUS_ADDRESS", busAddress},
            {"KESTREL_SERVICE_APP_ID", kServiceAppID},
            {"TMPDIR", scratch},
            {"XDG_DATA_HOME", scratch + "/data"},
            {"XDG_DATA_DIRS", scratch + "/none"}};
}

// An empty result means the tests can run; otherwise the text is the reason given to GTEST_SKIP.
std::string installSkipReason() {
    if (!std::string_view(TRELLIS_SANITIZED).empty()) {
        return "an instrumented build (TRELLIS_SANITIZE=" TRELLIS_SANITIZED
               ") is not what gets installed or packaged";
    }
    if (TRELLIS_PEERS_BUILT == 0) {
        return "the peers libKestrelWrapper.so, trellis-host and kestrel are not built in this tree";
    }
    if (TRELLIS_MAN_PAGES_BUILT == 0) {
        return "the manual pages are not built in this tree (no scdoc), so what gets installed is not whole";
    }
    return {};
}

bool isRegularFile(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file counts, while a dangling one
    // doesn't.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string resolvedPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) return {};
    return resolved;
}

}  // namespace trellis::test
