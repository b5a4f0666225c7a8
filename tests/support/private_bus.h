// PrivateBus: a dbus-daemon of the test's own, with a configuration in a
// fresh temporary folder, so that a test touches no session bus. Started as
// a child process and stopped by its process id when the object goes. Tests
// of the messaging library, the host and the benchmarks use it; one owner.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace trellis::test {

class PrivateBus {
public:
    // `allowOtherUsers`: connections of any user are let in (the daemon's
    // default admits only its own user), for tests of a foreign peer.
    // `extraRules`: policy elements (<deny .../>) added to the default policy.
    // `serviceFolder`: a folder of D-Bus service files, whose programs the
    // daemon starts on demand (activation); none when empty.
    explicit PrivateBus(bool allowOtherUsers = false, const std::string& extraRules = {},
                        const std::string& serviceFolder = {});
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // The bus address; empty when the daemon did not start.
    const std::string& address() const { return busAddress; }
    const std::string& folder() const { return busFolder; }
    pid_t pid() const { return daemonPid; }

    // Sets DBUS_SESSION_BUS_ADDRESS of this process to the bus.
    void exportAddress() const;

    // Rewrites the configuration with these extra rules instead and has the
    // daemon load it (org.freedesktop.DBus.ReloadConfig, through dbus-send);
    // true once the daemon answered that it did.
    bool reloadWithRules(const std::string& extraRules);

private:
    void writeConfig(const std::string& extraRules) const;

    bool othersAllowed = false;
    std::string services;
    std::string busFolder;
    std::string busAddress;
    pid_t daemonPid = -1;
};

// Starts python3 `script` with `arguments` as user nobody (65534) on `bus`,
// which must let other users in: from a copy in the bus's folder that the
// other user can read, wherever the source tree lives. Its standard output
// and error go to `outputFd` when one is given. The child's process id, or
// -1; the caller waits for it.
pid_t startPythonAsNobody(const PrivateBus& bus, const std::string& script,
                          const std::vector<std::string>& arguments, int outputFd = -1);

// Creates "<$TMPDIR or /tmp>/<prefix>XXXXXX" (mode 0700); empty on failure.
std::string makeScratchFolder(const std::string& prefix);
// Removes a folder and everything below it.
void removeFolderTree(const std::string& folder);

}  // namespace trellis::test
