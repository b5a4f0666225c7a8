// The notify protocol and the journal stream test.
#include "host/service_manager.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/log_level.h"
#include "util/unique_fd.h"

namespace host {
namespace {

std::string notifySocket;  // written once by takeNotifySocket, before any thread

// The socket address of a NOTIFY_SOCKET value: a path, or an abstract name
// written with a leading "@". False for anything else.
bool notifyAddress(const std::string& value, sockaddr_un& address, socklen_t& length) {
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

void takeNotifySocket() {
    const char* value = std::getenv("NOTIFY_SOCKET");
    notifySocket = value != nullptr ? value : "";
    unsetenv("NOTIFY_SOCKET");
}

bool notifyServiceManager(const std::string& state) {
    if (notifySocket.empty()) return true;
    sockaddr_un address{};
    socklen_t length = 0;
    if (!notifyAddress(notifySocket, address, length)) return false;
    const trellis::UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return false;
    const ssize_t sent = sendto(socket.get(), state.data(), state.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), length);
    return sent == static_cast<ssize_t>(state.size());
}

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

const char* journalPrefix(int32_t level) {
    if (level >= trellis::LogLevel::Error) return "<3>";
    if (level >= trellis::LogLevel::Warn) return "<4>";
    if (level >= trellis::LogLevel::Info) return "<6>";
    return "<7>";
}

}  // namespace host
