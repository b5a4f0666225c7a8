// What the install tests share: running a program to its end, a reference
// host fed one command line at a time, waiting for a condition
// (tests/support/eventually.h), and the reasons to skip (a sanitizer build,
// peers that were not built). Used by installed_tree_test.cpp and
// debian_package_test.cpp; one thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/eventually.h"

namespace trellis::test {

using Environment = std::map<std::string, std::string>;

struct RunResult {
    int status = -1;     // exit status, 128 + signal, or -1 when it did not end in time
    std::string output;  // standard output, then standard error
};

// Runs arguments[0] (a path) to its end.
RunResult runToEnd(const std::vector<std::string>& arguments, const Environment& environment = {},
                   std::chrono::milliseconds timeout = std::chrono::minutes(5));
// Runs `script` with /bin/sh -c.
RunResult runShell(const std::string& script, const Environment& environment = {},
                   std::chrono::milliseconds timeout = std::chrono::minutes(5));

// A trellis-host reading its commands from standard input, fed one line at
// a time by the test.
class HostScript {
public:
    explicit HostScript(ChildProcess& hostProcess) : host(hostProcess) {}

    // Writes one command line and returns the answer the host prints for it
    // (quoted, as in "\"Success\""); empty when none came within 10 s.
    std::string command(const std::string& line);

private:
    ChildProcess& host;
    long linesWritten = 0;
};

// The environment of one run of the peers on `busAddress`: the service's
// application id, and a temporary folder and desktop-entry folders inside
// `scratch`, so that nothing outside it is read or written.
Environment peerEnvironment(const std::string& busAddress, const std::string& scratch);

// Why these tests cannot run in this build, or empty.
std::string installSkipReason();

bool isRegularFile(const std::string& path);
// The path with symbolic links and ".." resolved; empty when it does not exist.
std::string resolvedPath(const std::string& path);

inline constexpr const char* kServiceAppID = "vtsc.trellis.service";

}  // namespace trellis::test
