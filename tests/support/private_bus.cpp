// Starting and stopping a private dbus-daemon.
#include "tests/support/private_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace trellis::test {
namespace {

// Runs a separate dbus-daemon for a test, with its config, socket and log in one scratch folder.
// The constructor writes the config, forks the daemon and reads its address from a pipe;
// reloadWithRules rewrites that config and has the running daemon load it. The destructor stops
// and reaps the daemon, then deletes the folder. startPythonAsNobody starts a script against the
// same bus under another user id.
std::string configText(const std::string& socketPath, bool allowOtherUsers,
                       const std::string& serviceFolder, const std::string& extraRules) {
    std::string config =
        "<busconfig>\n"
        "  <type>session</type>\n"
        "  <listen>unix:path=" +
        socketPath +
        "</listen>\n"
        "  <auth>EXTERNAL</auth>\n";
    if (!serviceFolder.empty()) config += "  <servicedir>" + serviceFolder + "</servicedir>\n";
    config +=
        "  <policy context=\"default\">\n"
        "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
        "    <allow eavesdrop=\"true\"/>\n"
        "    <allow own=\"*\"/>\n";
    if (allowOtherUsers) config += "    <allow user=\"*\"/>\n";
    // The extra rules go last in the policy because dbus-daemon lets a later matching rule
    // override an earlier one.
    return config + extraRules + "  </policy>\n</busconfig>\n";
}

// Reads the address line the daemon prints, waiting at most 10 s.
std::string readAddress(int fd) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Polls in 100 ms slices so that a silent daemon still brings the loop back to its
        // deadline check; an interrupted poll also just retries.
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[512];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        // End of file means that the daemon closed its end without a full line, so waiting longer
        // is pointless.
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    const auto newline = text.find('\n');
    return newline == std::string::npos ? std::string() : text.substr(0, newline);
}

}  // namespace

std::string makeScratchFolder(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    // A relative or empty TMPDIR is ignored in favour of /tmp, so the result is an absolute path.
    std::string pattern = (tmp != nullptr && *tmp == '/' ? std::string(tmp) : std::string("/tmp")) +
                          "/" + prefix + "XXXXXX";
    // mkdtemp replaces the six X characters in place, so `pattern` holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

pid_t startPythonAsNobody(const PrivateBus& bus, const std::string& script,
                          const std::vector<std::string>& arguments, int outputFd) {
    // The script is copied into the bus folder and made world-readable because the unprivileged
    // user may be unable to reach the original.
    const std::string copy = bus.folder() + "/" + std::filesystem::path(script).filename().string();
    std::error_code ignored;
    std::filesystem::copy_file(script, copy, std::filesystem::copy_options::overwrite_existing,
                               ignored);
    chmod(copy.c_str(), 0644);
    std::vector<std::string> words{"python3", copy};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers lead into `words`, which must not change from here until the exec.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (outputFd >= 0) {
            dup2(outputFd, STDOUT_FILENO);
            dup2(outputFd, STDERR_FILENO);
        }
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        // The group is changed first, since after setuid the process would no longer have the
        // right to do it. Exit code 3 marks a failed identity change, 4 a failed exec.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        execv("/usr/bin/python3", argv.data());
        _exit(4);
    }
    return child;
}

void removeFolderTree(const std::string& folder) {
    if (folder.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

PrivateBus::PrivateBus(bool allowOtherUsers, const std::string& extraRules,
                       const std::string& serviceFolder)
    : othersAllowed(allowOtherUsers), services(serviceFolder) {
    busFolder = makeScratchFolder("trellis-bus-");
    if (busFolder.empty()) return;
    // Other users need search permission on the folder to reach the socket inside it.
    chmod(busFolder.c_str(), allowOtherUsers ? 0755 : 0700);
    const std::string configPath = busFolder + "/bus.conf";
    writeConfig(extraRules);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    const std::string addressFlag = "--print-address=" + std::to_string(fds[1]);
    const std::string logPath = busFolder + "/daemon.log";
    const pid_t child = fork();
    if (child == 0) {
        // Both pipe ends are close-on-exec; clearing the flag here lets the daemon inherit just
        // the descriptor named in --print-address.
        fcntl(fds[1], F_SETFD, 0);
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (log >= 0) dup2(log, STDERR_FILENO);
        // With --nofork the daemon remains this direct child, so daemonPid is the process to
        // signal and reap.
        execlp("dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile", "--config-file",
               configPath.c_str(), addressFlag.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent must drop its write end before reading, or a daemon that dies early would never
    // produce end of file.
    close(fds[1]);
    if (child > 0) {
        daemonPid = child;
        busAddress = readAddress(fds[0]);
    }
    close(fds[0]);
}

PrivateBus::~PrivateBus() {
    if (daemonPid > 0) {
        kill(daemonPid, SIGTERM);
        int status = 0;
        while (waitpid(daemonPid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    removeFolderTree(busFolder);
}

void PrivateBus::exportAddress() const {
    setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
}

void PrivateBus::writeConfig(const std::string& extraRules) const {
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before a daemon is started or told to reload.
    std::ofstream(busFolder + "/bus.conf")
        << configText(busFolder + "/socket", othersAllowed, services, extraRules);
}

bool PrivateBus::reloadWithRules(const std::string& extraRules) {
    if (busAddress.empty()) return false;
    writeConfig(extraRules);
    const std::string bus = "--bus=" + busAddress;
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) dup2(null, STDOUT_FILENO);
        // --print-reply makes dbus-send wait for the answer, so its exit status tells whether the
        // reload succeeded.
        execlp("dbus-send", "dbus-send", bus.c_str(), "--print-reply",
               "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
               "org.freedesktop.DBus.ReloadConfig", static_cast<char*>(nullptr));
        _exit(127);
    }
    if (child < 0) return false;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace trellis::test
