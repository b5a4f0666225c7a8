// A double fork with an exec-status pipe: the grandchild reports a failed
// exec through the pipe, a successful one closes it (close-on-exec).
#include "kestrel/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace kestrel {
namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    ~Pipe() {
        for (int fd : fds) {
            if (fd >= 0) close(fd);
        }
    }
    void closeEnd(int which) {
        if (fds[which] >= 0) close(fds[which]);
        fds[which] = -1;
    }
};

// Between fork and exec only async-signal-safe calls. The program starts
// with no signal blocked or ignored, whatever the host does with its own
// (trellis-host blocks SIGINT, SIGTERM and SIGHUP and ignores SIGPIPE).
[[noreturn]] void runGrandchild(char* const* argv, int statusFd) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv, environ);
    const int code = errno;
    (void)!write(statusFd, &code, sizeof code);
    _exit(127);
}

}  // namespace

bool spawnDetached(const std::vector<std::string>& arguments, std::string* error) {
    if (arguments.empty()) {
        if (error != nullptr) *error = "no program";
        return false;
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    Pipe status;
    if (pipe2(status.fds, O_CLOEXEC) != 0) {
        if (error != nullptr) *error = std::strerror(errno);
        return false;
    }
    const pid_t child = fork();
    if (child < 0) {
        if (error != nullptr) *error = std::strerror(errno);
        return false;
    }
    if (child == 0) {
        setsid();
        const pid_t grandchild = fork();
        if (grandchild == 0) runGrandchild(argv.data(), status.fds[1]);
        _exit(grandchild < 0 ? 1 : 0);
    }
    status.closeEnd(1);
    int childStatus = 0;
    while (waitpid(child, &childStatus, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0) {
        if (error != nullptr) *error = "could not fork";
        return false;
    }
    int code = 0;
    ssize_t got = 0;
    do {
        got = read(status.fds[0], &code, sizeof code);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof code)) {
        if (error != nullptr) *error = std::strerror(code);
        return false;
    }
    return true;
}

}  // namespace kestrel
