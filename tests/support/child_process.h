// ChildProcess: a real program run by a test, its standard output and error
// kept in files of a scratch folder so the test can wait for a line, with a
// pipe to its standard input. Stopped by its process id (SIGTERM, then
// SIGKILL) when the object goes. One owner, one thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace trellis::test {

class ChildProcess {
public:
    // Starts arguments[0] (a path) with `arguments` and this process's
    // environment plus `environment`. Null when it cannot be started.
    static std::unique_ptr<ChildProcess> start(
        const std::vector<std::string>& arguments,
        const std::map<std::string, std::string>& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return childPid; }

    std::string output() const;  // standard output so far
    std::string errors() const;  // standard error so far

    // Waits until standard output holds `fragment` `times` times; false on
    // timeout or when the process ended without it.
    bool waitForOutput(const std::string& fragment, std::chrono::milliseconds timeout,
                       std::size_t times = 1);

    void writeInput(const std::string& text);
    void closeInput();

    // Waits for the end; the exit status, 128 + signal for a killed
    // process, or -1 when it still runs after `timeout`.
    int wait(std::chrono::milliseconds timeout);
    // SIGTERM (or `signal`) by pid, then wait; SIGKILL after `grace`.
    int stop(int signal = 15, std::chrono::milliseconds grace = std::chrono::milliseconds(5000));
    bool running();

private:
    ChildProcess() = default;

    pid_t childPid = -1;
    int inputFd = -1;
    int exitStatus = -1;
    std::string folder;
};

// Occurrences of `fragment` in `text`.
std::size_t countOf(const std::string& text, const std::string& fragment);

}  // namespace trellis::test
