// LogFiles: the file-system operations of the log file target, behind one
// small interface so that the target reads like its own rules. FileHandle
// owns one open file descriptor. Paths are UTF-16 and converted to UTF-8 at
// the system call. Every open refuses to follow a symbolic link in the last
// path element; files are created 0600 and folders 0700; a file opened for
// writing must be a regular file of this process's user. Stateless; any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brio {

class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int descriptor) : fd(descriptor) {}
    ~FileHandle() { close(); }
    FileHandle(FileHandle&& other) noexcept : fd(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    bool isOpen() const { return fd >= 0; }
    int descriptor() const { return fd; }
    void close();
    int release();

private:
    int fd = -1;
};

// What lstat tells about a path.
struct PathFacts {
    bool exists = false;
    bool isLink = false;
    bool ownedByOtherUser = false;  // owner differs from this process's effective user
};

class LogFiles {
public:
    virtual ~LogFiles() = default;

    virtual PathFacts inspect(const std::u16string& path) = 0;
    // True for an existing folder (a link to a folder counts).
    virtual bool isFolder(const std::u16string& path) = 0;
    // mkdir 0700; true when created or when something of that name exists.
    virtual bool createFolder(const std::u16string& path) = 0;

    // Never blocks on a FIFO.
    virtual FileHandle openForReading(const std::u16string& path) = 0;
    // Writes go to the end of the file (O_APPEND).
    virtual FileHandle openExistingForAppending(const std::u16string& path) = 0;
    // Fails when the file exists.
    virtual FileHandle createNewForAppending(const std::u16string& path) = 0;
    // Created when missing, emptied when present.
    virtual FileHandle createOrEmpty(const std::u16string& path) = 0;
    // Opens an existing file emptied; not open when it is missing.
    virtual FileHandle openExistingEmptied(const std::u16string& path) = 0;

    // Bytes read or written by one system call; -1 on error.
    virtual std::int64_t read(const FileHandle& file, void* buffer, std::size_t size) = 0;
    virtual std::int64_t write(const FileHandle& file, const void* data, std::size_t size) = 0;
    // On failure `size` is untouched.
    virtual bool sizeOf(const FileHandle& file, std::int64_t& size) = 0;
    // The file position; on failure `offset` is untouched.
    virtual bool position(const FileHandle& file, std::int64_t& offset) = 0;
    virtual bool truncateTo(const FileHandle& file, std::int64_t size) = 0;

    // Fails when `to` exists.
    virtual bool rename(const std::u16string& from, const std::u16string& to) = 0;
    // The delete with the immutable-flag retry; true when the file is gone.
    virtual bool removeFile(const std::u16string& path) = 0;
    // Names in `folder` matching the shell pattern, ignoring case; "." and
    // ".." included when they match.
    virtual std::vector<std::u16string> listFolder(const std::u16string& folder,
                                                   const std::u16string& pattern) = 0;
};

// The real file system.
class PosixLogFiles : public LogFiles {
public:
    PathFacts inspect(const std::u16string& path) override;
    bool isFolder(const std::u16string& path) override;
    bool createFolder(const std::u16string& path) override;
    FileHandle openForReading(const std::u16string& path) override;
    FileHandle openExistingForAppending(const std::u16string& path) override;
    FileHandle createNewForAppending(const std::u16string& path) override;
    FileHandle createOrEmpty(const std::u16string& path) override;
    FileHandle openExistingEmptied(const std::u16string& path) override;
    std::int64_t read(const FileHandle& file, void* buffer, std::size_t size) override;
    std::int64_t write(const FileHandle& file, const void* data, std::size_t size) override;
    bool sizeOf(const FileHandle& file, std::int64_t& size) override;
    bool position(const FileHandle& file, std::int64_t& offset) override;
    bool truncateTo(const FileHandle& file, std::int64_t size) override;
    bool rename(const std::u16string& from, const std::u16string& to) override;
    bool removeFile(const std::u16string& path) override;
    std::vector<std::u16string> listFolder(const std::u16string& folder,
                                           const std::u16string& pattern) override;
};

// The process's one PosixLogFiles.
LogFiles& systemLogFiles();

}  // namespace brio
