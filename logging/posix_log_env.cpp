// The real operating system under the own log. A file opened for writing is
// checked to be a regular file of our own user, so a hard link or a special
// file that someone else placed is never written.
#include "logging/posix_log_env.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "logging/cross_process_mutex.h"
#include "logging/log_paths.h"
#include "util/file_utils.h"
#include "util/string_utils.h"

namespace brio {
namespace {

using trellis::UniqueFd;

constexpr mode_t FileMode = 0600;
constexpr mode_t FolderMode = 0700;
constexpr int CommonFlags = O_NOFOLLOW | O_CLOEXEC;

std::string nativePath(const std::u16string& path) { return trellis::StringUtils::ToUTF8(path); }

int openRetrying(const char* path, int flags) {
    int fd;
    do {
        fd = ::open(path, flags, FileMode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

UniqueFd openPath(const std::u16string& path, int flags) {
    const std::string native = nativePath(path);
    if (native.empty()) return UniqueFd();
    return UniqueFd(openRetrying(native.c_str(), flags | CommonFlags));
}

bool isOwnRegularFile(const UniqueFd& file) {
    struct stat status {};
    return ::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode) &&
           status.st_uid == ::geteuid();
}

// O_TRUNC empties before the owner test could refuse, so writable opens of an
// existing file test first and empty afterwards.
UniqueFd openForWriting(const std::u16string& path, int flags, bool empty) {
    UniqueFd file = openPath(path, flags);
    if (!file.valid() || !isOwnRegularFile(file)) return UniqueFd();
    if (empty && ::ftruncate(file.get(), 0) != 0) return UniqueFd();
    return file;
}

ssize_t readRetrying(int fd, void* buffer, std::size_t size) {
    ssize_t done;
    do {
        done = ::read(fd, buffer, size);
    } while (done < 0 && errno == EINTR);
    return done;
}

}  // namespace

PathFacts PosixLogEnv::inspect(const std::u16string& path) {
    PathFacts facts;
    struct stat status {};
    const std::string native = nativePath(path);
    if (native.empty() || ::lstat(native.c_str(), &status) != 0) return facts;
    facts.exists = true;
    facts.isLink = S_ISLNK(status.st_mode);
    facts.isFolder = S_ISDIR(status.st_mode);
    facts.ownedByOtherUser = status.st_uid != ::geteuid();
    return facts;
}

bool PosixLogEnv::isFolder(const std::u16string& path) {
    struct stat status {};
    const std::string native = nativePath(path);
    return !native.empty() && ::stat(native.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool PosixLogEnv::createFolder(const std::u16string& path) {
    const std::string native = nativePath(path);
    if (native.empty()) return false;
    return ::mkdir(native.c_str(), FolderMode) == 0 || errno == EEXIST;
}

UniqueFd PosixLogEnv::openForReading(const std::u16string& path) {
    return openPath(path, O_RDONLY | O_NONBLOCK);
}

UniqueFd PosixLogEnv::openExistingForAppending(const std::u16string& path) {
    return openForWriting(path, O_WRONLY | O_APPEND | O_NONBLOCK, false);
}

UniqueFd PosixLogEnv::createNewForAppending(const std::u16string& path) {
    return openForWriting(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, false);
}

UniqueFd PosixLogEnv::openExistingEmptied(const std::u16string& path) {
    return openForWriting(path, O_WRONLY | O_NONBLOCK, true);
}

int64_t PosixLogEnv::read(const UniqueFd& file, void* buffer, std::size_t size) {
    return readRetrying(file.get(), buffer, size);
}

int64_t PosixLogEnv::write(const UniqueFd& file, const void* data, std::size_t size) {
    ssize_t done;
    do {
        done = ::write(file.get(), data, size);
    } while (done < 0 && errno == EINTR);
    return done;
}

bool PosixLogEnv::sizeOf(const UniqueFd& file, int64_t& size) {
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return false;
    size = status.st_size;
    return true;
}

bool PosixLogEnv::position(const UniqueFd& file, int64_t& offset) {
    const off_t current = ::lseek(file.get(), 0, SEEK_CUR);
    if (current < 0) return false;
    offset = current;
    return true;
}

bool PosixLogEnv::truncateTo(const UniqueFd& file, int64_t size) {
    return ::ftruncate(file.get(), size) == 0;
}

bool PosixLogEnv::rename(const std::u16string& from, const std::u16string& to) {
    const std::string source = nativePath(from);
    const std::string destination = nativePath(to);
    if (source.empty() || destination.empty()) return false;
    const int moved =
        ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE);
    if (moved == 0) return true;
    // A file system without the no-replace form: the caller has tested the
    // destination already.
    return errno == EINVAL && ::rename(source.c_str(), destination.c_str()) == 0;
}

bool PosixLogEnv::replace(const std::u16string& from, const std::u16string& to) {
    const std::string source = nativePath(from);
    const std::string destination = nativePath(to);
    return !source.empty() && !destination.empty() &&
           ::rename(source.c_str(), destination.c_str()) == 0;
}

bool PosixLogEnv::removeFile(const std::u16string& path) {
    return trellis::FileUtils::RemoveFile(path);
}

std::vector<std::u16string> PosixLogEnv::listFolder(const std::u16string& folder,
                                                    const std::u16string& pattern) {
    std::vector<std::u16string> names;
    const std::string native = nativePath(folder);
    const std::string nativePattern = nativePath(pattern);
    if (native.empty() || nativePattern.empty()) return names;
    DIR* listing = ::opendir(native.c_str());
    if (listing == nullptr) return names;
    while (const dirent* entry = ::readdir(listing)) {
        if (::fnmatch(nativePattern.c_str(), entry->d_name, FNM_CASEFOLD) != 0) continue;
        std::u16string name;
        if (trellis::StringUtils::UTF8ToNative(entry->d_name, name)) names.push_back(name);
    }
    ::closedir(listing);
    return names;
}

bool PosixLogEnv::readFileHead(const std::string& path, std::size_t maxBytes, std::string& out) {
    const UniqueFd file(openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat status {};
    if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    std::string bytes(maxBytes, '\0');
    std::size_t filled = 0;
    while (filled < maxBytes) {
        const ssize_t count = readRetrying(file.get(), bytes.data() + filled, maxBytes - filled);
        if (count < 0) return false;
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    bytes.resize(filled);
    out = std::move(bytes);
    return true;
}

int64_t PosixLogEnv::nowMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool PosixLogEnv::localTime(int64_t seconds, std::tm& out) {
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm calendar{};
    if (localtime_r(&when, &calendar) == nullptr) return false;
    out = calendar;
    return true;
}

bool PosixLogEnv::environmentValue(const char* name, std::string& value) {
    const char* found = std::getenv(name);
    if (found == nullptr) return false;
    value = found;
    return true;
}

bool PosixLogEnv::kernelNames(std::string& name, std::string& release) {
    struct utsname names {};
    if (::uname(&names) != 0) return false;
    name = names.sysname;
    release = names.release;
    return true;
}

std::unique_ptr<LogLock> PosixLogEnv::openLock(const std::u16string& logPath, std::string& why) {
    const std::string folder = nativePath(folderPart(logPath));
    if (folder.empty() || fileNamePart(logPath).empty()) {
        why = "no lock for the log file " + nativePath(logPath);
        return nullptr;
    }
    const std::string lockPath = folder + "/" + CrossProcessMutex::FileName;
    auto mutex = std::make_unique<CrossProcessMutex>();
    if (!mutex->open(lockPath)) {
        why = "the log lock " + lockPath + " " + mutex->failure();
        return nullptr;
    }
    return mutex;
}

void PosixLogEnv::tellOperator(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        done += static_cast<std::size_t>(wrote);
    }
}

LogEnv& systemLogEnv() {
    static PosixLogEnv env;
    return env;
}

}  // namespace brio
