// FileUtils: deletion with the immutable-flag retry (for the log file target),
// the product folder and a file's version text (for the log header).
// Stateless; any thread.
#include "util/file_utils.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/elf_note_reader.h"
#include "util/log_channel.h"
#include "util/log_level.h"
#include "util/package_version.h"
#include "util/string_utils.h"
#include "util/unique_fd.h"

namespace trellis {
namespace {

constexpr const char16_t* Category = u"FileUtils";
constexpr const char16_t* ProgramFilesFolder = u"/opt";
constexpr const char16_t* ProductFolderTail = u"/Veltrix/Veltrix Tessera";

// The freedesktop.org package metadata note.
constexpr const char* PackageNoteOwner = "FDO";
constexpr uint32_t PackageNoteType = 0xcafe1a7e;

bool pathExists(const std::string& path) {
    struct stat status;
    if (::lstat(path.c_str(), &status) == 0) return true;
    // Only a path that is certainly absent counts as gone; any other failure
    // goes on to the deletion, which then fails and is reported.
    return errno != ENOENT && errno != ENOTDIR;
}

// The inode flags of the file itself (a symbolic link is never followed).
UniqueFd openForFlags(const std::string& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
}

// Clears the immutable flag when it is set and retries the deletion once.
// Returns true when the file is gone; otherwise `error` holds the errno of
// the failed deletion.
bool retryWithoutImmutableFlag(const std::u16string& path, const std::string& nativePath,
                               int& error) {
    const UniqueFd fd = openForFlags(nativePath);
    int flags = 0;
    if (!fd.valid() || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0 ||
        (flags & FS_IMMUTABLE_FL) == 0) {
        return false;
    }
    utilityLog(
        LogLevel::Debug, Category,
        u"File '%s' is with read-only. Its attribute is: '%d'. UnSetting its read-only attr and retry deleting",
        path.c_str(), flags);
    int cleared = flags & ~FS_IMMUTABLE_FL;
    ::ioctl(fd.get(), FS_IOC_SETFLAGS, &cleared);
    if (::unlink(nativePath.c_str()) == 0) return true;
    error = errno;
    return false;
}

}  // namespace

bool FileUtils::RemoveFile(const std::u16string& path) {
    const std::string nativePath = StringUtils::ToUTF8(path);
    if (!pathExists(nativePath)) return true;
    if (::unlink(nativePath.c_str()) == 0) return true;
    int error = errno;
    if ((error == EACCES || error == EPERM) && retryWithoutImmutableFlag(path, nativePath, error))
        return true;
    utilityLog(LogLevel::Error, Category, u"Failed to delete file: '%s' LastError:%d", path.c_str(),
               error);
    return false;
}

bool FileUtils::GetProductFolder(std::u16string& out) {
    out = std::u16string(ProgramFilesFolder) + ProductFolderTail;
    return true;
}

bool FileUtils::GetFileVersionString(std::u16string path, std::u16string& out) {
    std::string metadata;
    if (!readElfNote(StringUtils::ToUTF8(path).c_str(), PackageNoteOwner, PackageNoteType,
                     metadata)) {
        return false;
    }
    return versionTextFromPackageMetadata(metadata, out);
}

}  // namespace trellis
