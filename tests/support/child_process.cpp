// Running programs for tests.
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/private_bus.h"

// Runs a program with its output going to files and keeps track of its end by polling. start
// prepares everything, forks and hands back the object; output and errors simply read the files
// again. running is the one place that collects the child's exit status, and wait, stop,
// waitForOutput and the destructor all rely on it. A negative exitStatus means the end has not
// been seen yet, and once it is set the process id is no longer used.
extern char** environ;

namespace trellis::test {
namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Follows the shell's convention: exit code 3 stays 3, and a process killed by SIGKILL (9) gives
// 137.
int statusOf(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

}  // namespace

// Matches do not overlap, as the search goes on behind each one: "aa" occurs twice in "aaaa".
std::size_t countOf(const std::string& text, const std::string& fragment) {
    std::size_t count = 0;
    for (auto at = text.find(fragment); at != std::string::npos;
         at = text.find(fragment, at + fragment.size())) {
        ++count;
    }
    return count;
}

std::unique_ptr<ChildProcess> ChildProcess::start(
    const std::vector<std::string>& arguments,
    const std::map<std::string, std::string>& environment) {
    if (arguments.empty()) return nullptr;
    std::unique_ptr<ChildProcess> process(new ChildProcess());
    process->folder = makeScratchFolder("trellis-child-");
    if (process->folder.empty()) return nullptr;

    // A map keeps one entry per name, so a value from `environment` replaces the inherited one
    // instead of standing beside it.
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : environment) merged[name] = value;
    std::vector<std::string> envTexts;
    for (const auto& [name, value] : merged) envTexts.push_back(name + "=" + value);
    std::vector<char*> envp;
    // The pointers lead into envTexts, which must not change from here until execve.
    for (std::string& text : envTexts) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (std::string& text : args) argv.push_back(text.data());
    argv.push_back(nullptr);

    const std::string outPath = process->folder + "/stdout";
    const std::string errPath = process->folder + "/stderr";
    int input[2];
    // Close-on-exec keeps the pipe's own descriptors out of started programs. If the child
    // inherited the write end, it would never see the end of its input after closeInput.
    if (pipe2(input, O_CLOEXEC) != 0) return nullptr;
    const pid_t child = fork();
    if (child == 0) {
        // All strings and arrays were built before the fork: if the test has other threads, a lock
        // such as malloc's may be held for good in the child, so only async-signal-safe calls are
        // made here.
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(input[0], STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        // The signal mask survives execve, so a SIGTERM blocked in the test would stay blocked in
        // the program and stop would have to wait for SIGKILL.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argv[0], argv.data(), envp.data());
        // start has already succeeded from the parent's view, so a program that cannot be executed
        // shows as exit status 127. _exit skips the exit handlers and stream buffers copied from
        // the test.
        _exit(127);
    }
    close(input[0]);
    if (child < 0) {
        close(input[1]);
        return nullptr;
    }
    process->childPid = child;
    process->inputFd = input[1];
    return process;
}

// Closing the input comes first, and the folder goes last because the child writes its output
// there until it ends.
ChildProcess::~ChildProcess() {
    closeInput();
    if (childPid > 0 && exitStatus < 0) stop(SIGTERM, std::chrono::milliseconds(3000));
    removeFolderTree(folder);
}

std::string ChildProcess::output() const { return readFile(folder + "/stdout"); }
std::string ChildProcess::errors() const { return readFile(folder + "/stderr"); }

bool ChildProcess::waitForOutput(const std::string& fragment, std::chrono::milliseconds timeout,
                                 std::size_t times) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (countOf(output(), fragment) >= times) return true;
        // Counts again after the end, since the child may have written its last lines between the
        // first count and its exit.
        if (!running()) return countOf(output(), fragment) >= times;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A pipe may take only part of the text, so the loop goes on from what was written. An interrupted
// write is repeated; another error drops the rest silently.
void ChildProcess::writeInput(const std::string& text) {
    if (inputFd < 0) return;
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(inputFd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        written += static_cast<std::size_t>(n);
    }
}

void ChildProcess::closeInput() {
    if (inputFd >= 0) close(inputFd);
    // Makes a second call harmless, where the old number might by then belong to another
    // descriptor.
    inputFd = -1;
}

// waitpid hands out the status of an ended child only once, so it is stored, and later calls
// answer from it.
bool ChildProcess::running() {
    if (childPid <= 0 || exitStatus >= 0) return false;
    int raw = 0;
    const pid_t done = waitpid(childPid, &raw, WNOHANG);
    if (done == childPid) {
        exitStatus = statusOf(raw);
        return false;
    }
    return true;
}

// Looks at the process before the clock, so even a zero timeout reports one that has already
// ended.
int ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exitStatus;
}

int ChildProcess::stop(int signal, std::chrono::milliseconds grace) {
    if (!running()) return exitStatus;
    // running has just found the child not yet collected, so its process id cannot have passed to
    // another process.
    kill(childPid, signal);
    if (wait(grace) >= 0) return exitStatus;
    kill(childPid, SIGKILL);
    return wait(std::chrono::milliseconds(5000));
}

}  // namespace trellis::test
