// Asking systemd's user instance about trellis-host.service.
#include "tools/trellis-log/host_unit.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <initializer_list>

// The child is handed this process's own environment, which systemctl --user needs to find the
// user's bus.
extern char** environ;

namespace trellis {
namespace {

constexpr long kPollNanoseconds = 10 * 1000 * 1000;

// posix_spawn's attributes and file actions, released on every path.
struct SpawnSetup {
    posix_spawnattr_t attributes{};
    posix_spawn_file_actions_t actions{};
    bool ready = false;

    SpawnSetup() {
        if (::posix_spawnattr_init(&attributes) != 0) return;
        // With `ready` still false the destructor releases nothing, so a failure here has to give
        // back the attributes itself.
        if (::posix_spawn_file_actions_init(&actions) != 0) {
            ::posix_spawnattr_destroy(&attributes);
            return;
        }
        ready = true;
    }
    ~SpawnSetup() {
        if (!ready) return;
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    // A copy would destroy the same attributes and file actions a second time.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

// True only when systemctl exits with 0 in time; a failed setup, a failed start, a death by signal
// and a timeout all give false.
bool hostUnitRuns(int timeoutMs) {
    SpawnSetup setup;
    if (!setup.ready) return false;
    // The caller may block SIGINT and SIGTERM for its own loop; the child
    // starts with nothing blocked and the default actions.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    // The mask and the default actions take effect only through the two flags; without them the
    // child would inherit the caller's blocked signals.
    if (::posix_spawnattr_setsigmask(&setup.attributes, &none) != 0 ||
        ::posix_spawnattr_setsigdefault(&setup.attributes, &defaults) != 0 ||
        ::posix_spawnattr_setflags(&setup.attributes,
                                   POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0) {
        return false;
    }
    for (const int fd : {0, 1, 2}) {
        const int mode = fd == 0 ? O_RDONLY : O_WRONLY;
        if (::posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", mode, 0) != 0) {
            return false;
        }
    }
    // The argument vector takes pointers to non-const char, so the words are writable arrays and
    // not string literals.
    char systemctl[] = "systemctl";
    char user[] = "--user";
    char quiet[] = "--quiet";
    char isActive[] = "is-active";
    char unit[] = "trellis-host.service";
    char* arguments[] = {systemctl, user, quiet, isActive, unit, nullptr};
    pid_t child = 0;
    // posix_spawnp gives its error back as the result, so anything but 0 means that there is no
    // child to wait for.
    if (::posix_spawnp(&child, systemctl, &setup.actions, &setup.attributes, arguments, environ) !=
        0) {
        return false;
    }
    const timespec pause{0, kPollNanoseconds};
    // `waited` adds up the pauses in milliseconds, 10 a round, and is not read from a clock. With
    // a timeout of 1000 the child is looked at 101 times, at 0, 10 and so on to 1000; with 0 it is
    // looked at once.
    for (long waited = 0;; waited += kPollNanoseconds / (1000 * 1000)) {
        int status = 0;
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (ended < 0 && errno != EINTR) return false;
        if (waited >= timeoutMs) break;
        ::nanosleep(&pause, nullptr);
    }
    ::kill(child, SIGKILL);
    // The killed child must still be collected, or it would stay a zombie for as long as this
    // process runs, which under --follow can be long.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
}

}  // namespace trellis
