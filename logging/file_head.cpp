// Bounded file reads through a descriptor owned for the call.
#include "logging/file_head.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "util/unique_fd.h"

namespace brio {

// Opens the path first and checks the type on the descriptor, so the file tested is the file read;
// bytes gather in a local string that replaces `out` only after the last read succeeds.
bool readFileHead(const std::string& path, std::size_t maxBytes, LinkPolicy links,
                  std::string& out) {
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, so the S_ISREG test can
    // turn it down.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (links == LinkPolicy::Refuse) {
        flags |= O_NOFOLLOW;
    }
    const trellis::UniqueFd file(open(path.c_str(), flags));
    struct stat status;
    if (file.get() < 0 || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    std::string bytes(maxBytes, '\0');
    std::size_t filled = 0;
    // One read may return less than asked. With maxBytes 256 and a 5-byte file, the first read
    // gives 5, the next 0 ends the loop, and resize drops the 251 unused zeros.
    while (filled < maxBytes) {
        const ssize_t count = read(file.get(), bytes.data() + filled, maxBytes - filled);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return false;
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    bytes.resize(filled);
    out = std::move(bytes);
    return true;
}

}  // namespace brio
