// File facts through openat(O_PATH | O_NOFOLLOW), fstat and readlinkat.
#include "util/file_facts.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace trellis {
namespace {

OpenedFile opened(int fd) {
    OpenedFile file;
    if (fd < 0) {
        file.error = errno;
        return file;
    }
    file.fd = UniqueFd(fd);
    return file;
}

}  // namespace

OpenedFile openRootFolder() { return opened(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)); }

OpenedFile openEntry(const UniqueFd& folder, const std::string& name) {
    return opened(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

OpenedFile openFollowing(const std::string& path) {
    return opened(::open(path.c_str(), O_PATH | O_CLOEXEC));
}

FileFacts factsOf(const UniqueFd& file) {
    FileFacts facts;
    struct stat status {};
    if (!file.valid() || ::fstat(file.get(), &status) != 0) return facts;
    facts.exists = true;
    facts.isFolder = S_ISDIR(status.st_mode);
    facts.isLink = S_ISLNK(status.st_mode);
    facts.owner = status.st_uid;
    facts.mode = status.st_mode & 07777;
    return facts;
}

int linkTargetOf(const UniqueFd& link, std::string& target) {
    char buffer[PATH_MAX];
    // An empty name reads the link that the O_PATH descriptor itself is.
    const ssize_t length = ::readlinkat(link.get(), "", buffer, sizeof buffer);
    if (length < 0) return errno;
    if (static_cast<std::size_t>(length) >= sizeof buffer) return ENAMETOOLONG;
    target.assign(buffer, static_cast<std::size_t>(length));
    return 0;
}

std::string currentFolder() {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr || buffer[0] != '/') return std::string();
    return buffer;
}

uint32_t effectiveUser() { return ::geteuid(); }

}  // namespace trellis
