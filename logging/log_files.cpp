// The real file system under the log file target: open(2) with O_NOFOLLOW and
// O_CLOEXEC, modes 0600 and 0700, opendir with fnmatch(FNM_CASEFOLD). A file
// opened for writing is checked to be a regular file of our own user, so a
// hard link or a special file that someone else placed is never written.
#include "logging/log_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "util/file_utils.h"
#include "util/string_utils.h"

namespace brio {
namespace {

// Turns the log's file operations into POSIX calls on UTF-8 paths and reports failure through
// return values: a closed handle, false, -1, default facts or an empty list. The open methods go
// through openPath, which adds the common flags; those that write also pass openForWriting, which
// tests the opened file before it empties anything. The caller then owns the descriptor through
// FileHandle, while the read, write, size and position calls only borrow it.
constexpr mode_t FileMode = 0600;
constexpr mode_t FolderMode = 0700;
constexpr int CommonFlags = O_NOFOLLOW | O_CLOEXEC;

std::string nativePath(const std::u16string& path) { return trellis::StringUtils::ToUTF8(path); }

// FileMode takes effect only when the flags hold O_CREAT and a file is really made; the umask can
// narrow it further. A failed open comes back as a handle holding -1, which isOpen reports as
// closed.
FileHandle openPath(const std::u16string& path, int flags) {
    const std::string native = nativePath(path);
    if (native.empty()) return FileHandle();
    int fd;
    do {
        fd = ::open(native.c_str(), flags | CommonFlags, FileMode);
    } while (fd < 0 && errno == EINTR);
    return FileHandle(fd);
}

// Asks the descriptor, not the path, so the answer concerns the very file that was opened even if
// the name has since been given to another.
bool isOwnRegularFile(const FileHandle& file) {
    struct stat status {};
    return ::fstat(file.descriptor(), &status) == 0 && S_ISREG(status.st_mode) &&
           status.st_uid == ::geteuid();
}

// O_TRUNC empties before the owner test could refuse, so writable opens of an
// existing file test first and empty afterwards.
FileHandle openForWriting(const std::u16string& path, int flags, bool empty) {
    FileHandle file = openPath(path, flags);
    // Returning here destroys the local handle and so closes a refused file; the caller cannot
    // tell a refusal from a failed open.
    if (!file.isOpen() || !isOwnRegularFile(file)) return FileHandle();
    if (empty && ::ftruncate(file.descriptor(), 0) != 0) return FileHandle();
    return file;
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    // Without this test a self-move would close the descriptor and then take over -1. Otherwise a
    // handle on 5 that receives 7 closes 5 and holds 7, and the source is left at -1.
    if (this != &other) {
        close();
        fd = other.release();
    }
    return *this;
}

void FileHandle::close() {
    if (fd >= 0) ::close(fd);
    // Makes a second close, or the destructor after an explicit one, do nothing; a stale number
    // could by then belong to another open file.
    fd = -1;
}

int FileHandle::release() {
    const int held = fd;
    fd = -1;
    return held;
}

PathFacts PosixLogFiles::inspect(const std::u16string& path) {
    PathFacts facts;
    struct stat status {};
    const std::string native = nativePath(path);
    // lstat describes a link itself, not its target. Any failure, not just a missing path, yields
    // facts with exists false.
    if (native.empty() || ::lstat(native.c_str(), &status) != 0) return facts;
    facts.exists = true;
    facts.isLink = S_ISLNK(status.st_mode);
    facts.ownedByOtherUser = status.st_uid != ::geteuid();
    return facts;
}

bool PosixLogFiles::isFolder(const std::u16string& path) {
    struct stat status {};
    const std::string native = nativePath(path);
    return !native.empty() && ::stat(native.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool PosixLogFiles::createFolder(const std::u16string& path) {
    const std::string native = nativePath(path);
    if (native.empty()) return false;
    // Makes one level only, so parents must be created first, from the top down. EEXIST says
    // nothing about the kind of entry; isFolder does.
    return ::mkdir(native.c_str(), FolderMode) == 0 || errno == EEXIST;
}

FileHandle PosixLogFiles::openForReading(const std::u16string& path) {
    return openPath(path, O_RDONLY | O_NONBLOCK);
}

FileHandle PosixLogFiles::openExistingForAppending(const std::u16string& path) {
    return openForWriting(path, O_WRONLY | O_APPEND | O_NONBLOCK, false);
}

FileHandle PosixLogFiles::createNewForAppending(const std::u16string& path) {
    // O_EXCL joins the existence test and the creation into one step, so of two processes racing
    // here only one gets a file.
    return openForWriting(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, false);
}

FileHandle PosixLogFiles::createOrEmpty(const std::u16string& path) {
    // Without O_APPEND, writing starts at offset 0, where the freshly opened descriptor stands.
    return openForWriting(path, O_WRONLY | O_CREAT | O_NONBLOCK, true);
}

FileHandle PosixLogFiles::openExistingEmptied(const std::u16string& path) {
    return openForWriting(path, O_WRONLY | O_NONBLOCK, true);
}

std::int64_t PosixLogFiles::read(const FileHandle& file, void* buffer, std::size_t size) {
    ssize_t done;
    do {
        // Only an interrupted call is repeated. A short count is passed on: 1000 of 4096 bytes
        // asked for returns 1000, and 0 means end of file.
        done = ::read(file.descriptor(), buffer, size);
    } while (done < 0 && errno == EINTR);
    return done;
}

std::int64_t PosixLogFiles::write(const FileHandle& file, const void* data, std::size_t size) {
    ssize_t done;
    do {
        done = ::write(file.descriptor(), data, size);
    } while (done < 0 && errno == EINTR);
    return done;
}

bool PosixLogFiles::sizeOf(const FileHandle& file, std::int64_t& size) {
    struct stat status {};
    if (::fstat(file.descriptor(), &status) != 0) return false;
    size = status.st_size;
    return true;
}

bool PosixLogFiles::position(const FileHandle& file, std::int64_t& offset) {
    // Seeking by 0 from the current place reports the offset without moving it.
    const off_t current = ::lseek(file.descriptor(), 0, SEEK_CUR);
    if (current < 0) return false;
    offset = current;
    return true;
}

bool PosixLogFiles::truncateTo(const FileHandle& file, std::int64_t size) {
    return ::ftruncate(file.descriptor(), size) == 0;
}

bool PosixLogFiles::rename(const std::u16string& from, const std::u16string& to) {
    const std::string source = nativePath(from);
    const std::string destination = nativePath(to);
    if (source.empty() || destination.empty()) return false;
    // The kernel refuses a taken name in the same step as the move; that gives EEXIST, so the
    // plain rename below, reserved for EINVAL, is not tried.
    const int moved = ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(),
                                     RENAME_NOREPLACE);
    if (moved == 0) return true;
    // A file system without the no-replace form: the caller has tested the
    // destination already.
    return errno == EINVAL && ::rename(source.c_str(), destination.c_str()) == 0;
}

bool PosixLogFiles::removeFile(const std::u16string& path) {
    return trellis::FileUtils::RemoveFile(path);
}

std::vector<std::u16string> PosixLogFiles::listFolder(const std::u16string& folder,
                                                      const std::u16string& pattern) {
    std::vector<std::u16string> names;
    const std::string native = nativePath(folder);
    const std::string nativePattern = nativePath(pattern);
    if (native.empty() || nativePattern.empty()) return names;
    DIR* listing = ::opendir(native.c_str());
    if (listing == nullptr) return names;
    while (const dirent* entry = ::readdir(listing)) {
        // FNM_PERIOD is not set, so a leading "*" also matches names that begin with a dot. Names
        // arrive in the order of readdir, which is unsorted.
        if (::fnmatch(nativePattern.c_str(), entry->d_name, FNM_CASEFOLD) != 0) continue;
        std::u16string name;
        if (trellis::StringUtils::UTF8ToNative(entry->d_name, name)) names.push_back(name);
    }
    ::closedir(listing);
    return names;
}

LogFiles& systemLogFiles() {
    // Built on the first call; the language makes that initialisation safe when several threads
    // arrive together.
    static PosixLogFiles files;
    return files;
}

}  // namespace brio
