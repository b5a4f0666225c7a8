// The notify protocol, the watchdog's settings, the journal stream test and
// the journal's native protocol.
//
// Two of these are written here rather than taken from libsystemd:
// - sd_notify of Debian 12's libsystemd (252) sends with a blocking
//   sendmsg: on a notify socket whose queue is full it waits until the
//   service manager reads, and a host stuck there ignores SIGTERM. It also
//   reads NOTIFY_SOCKET from the environment at every call, which the host
//   takes out at start-up so that the applications it launches do not
//   inherit it. The host keeps the address and sends with MSG_DONTWAIT.
//   The watchdog's settings are libsystemd's (sd_watchdog_enabled).
// - sd_journal_sendv always sends to /run/systemd/journal/socket; nothing
//   points it elsewhere, so no test could receive a record. The host speaks
//   the same native protocol (systemd's "Native Journal Protocol": one
//   datagram of fields) to that socket, or to the one that
//   TRELLIS_HOST_JOURNAL_SOCKET names. Like sd_journal_sendv it waits while
//   the journal's queue is full; a record too large for one datagram (which
//   sd_journal_sendv would pass in a memory file) is written as the plain
//   line instead.
#include "host/service_manager.h"

#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/log_level.h"

namespace trellis {
namespace {

std::string notifySocket;                    // written once, before any thread
std::chrono::microseconds watchdogUsec{0};   // likewise
constexpr int kJournalSendBuffer = 8 << 20;  // sd-journal's, for large records

// The socket address of a NOTIFY_SOCKET value: a path, or an abstract name
// written with a leading "@". False for anything else.
bool socketAddress(const std::string& value, sockaddr_un& address, socklen_t& length) {
    if (value.size() < 2 || (value[0] != '/' && value[0] != '@') ||
        value.size() >= sizeof address.sun_path) {
        return false;
    }
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, value.data(), value.size());
    if (value[0] == '@') address.sun_path[0] = '\0';
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + value.size() +
                                    (value[0] == '/' ? 1 : 0));
    return true;
}

}  // namespace

void takeServiceManagerSettings() {
    const char* value = std::getenv("NOTIFY_SOCKET");
    notifySocket = value != nullptr ? value : "";
    unsetenv("NOTIFY_SOCKET");
    uint64_t usec = 0;
    const bool watched = sd_watchdog_enabled(1, &usec) > 0;
    watchdogUsec = std::chrono::microseconds(
        watched && !notifySocket.empty() ? static_cast<std::chrono::microseconds::rep>(usec) : 0);
}

bool notifyServiceManager(const std::string& state) {
    if (notifySocket.empty()) return true;
    sockaddr_un address{};
    socklen_t length = 0;
    if (!socketAddress(notifySocket, address, length)) return false;
    const trellis::UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return false;
    const ssize_t sent =
        sendto(socket.get(), state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
               reinterpret_cast<const sockaddr*>(&address), length);
    return sent == static_cast<ssize_t>(state.size());
}

std::chrono::microseconds watchdogInterval() { return watchdogUsec; }

bool isJournalStream(int fd) {
    const char* value = std::getenv("JOURNAL_STREAM");
    if (value == nullptr) return false;
    uintmax_t device = 0;
    uintmax_t inode = 0;
    char rest = 0;
    if (std::sscanf(value, "%" SCNuMAX ":%" SCNuMAX "%c", &device, &inode, &rest) != 2)
        return false;
    struct stat status {};
    if (fstat(fd, &status) != 0) return false;
    return static_cast<uintmax_t>(status.st_dev) == device &&
           static_cast<uintmax_t>(status.st_ino) == inode;
}

int syslogPriority(int32_t level) {
    if (level >= trellis::LogLevel::Error) return 3;
    if (level >= trellis::LogLevel::Warn) return 4;
    if (level >= trellis::LogLevel::Info) return 6;
    return 7;
}

const char* journalPrefix(int32_t level) {
    static constexpr const char* prefixes[] = {"<0>", "<1>", "<2>", "<3>",
                                               "<4>", "<5>", "<6>", "<7>"};
    return prefixes[syslogPriority(level)];
}

std::string journalDatagram(const std::vector<JournalField>& fields) {
    std::string datagram;
    for (const JournalField& field : fields) {
        datagram += field.name;
        if (field.value.find('\n') == std::string::npos) {
            datagram += '=';
        } else {
            datagram += '\n';
            uint64_t length = field.value.size();
            for (int i = 0; i < 8; ++i, length >>= 8) datagram += static_cast<char>(length & 0xFF);
        }
        datagram += field.value;
        datagram += '\n';
    }
    return datagram;
}

std::string journalSocketPath() {
    const char* given = std::getenv("TRELLIS_HOST_JOURNAL_SOCKET");
    return given != nullptr && *given != '\0' ? given : "/run/systemd/journal/socket";
}

NativeJournal::NativeJournal(const std::string& socketPath)
    : socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (!socketAddress(socketPath, address, addressLength)) {
        addressLength = 0;
        return;
    }
    if (socket.valid()) {
        setsockopt(socket.get(), SOL_SOCKET, SO_SNDBUF, &kJournalSendBuffer,
                   sizeof kJournalSendBuffer);
    }
}

bool NativeJournal::send(const std::vector<JournalField>& fields) const {
    if (!socket.valid() || addressLength == 0) return false;
    const std::string datagram = journalDatagram(fields);
    for (;;) {
        const ssize_t sent = sendto(socket.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL,
                                    reinterpret_cast<const sockaddr*>(&address), addressLength);
        if (sent >= 0) return static_cast<std::size_t>(sent) == datagram.size();
        if (errno != EINTR) return false;
    }
}

}  // namespace trellis
