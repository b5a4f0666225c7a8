// Reading a log file whole.
#include "tools/trellis-log/log_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace trellis::logreader {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

UniqueFd openLogFile(const std::string& path, std::string& error) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid()) {
        error = path + ": " + std::strerror(errno);
        return file;
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        error = path + ": not a regular file";
        return UniqueFd();
    }
    return file;
}

bool readOnward(const UniqueFd& file, int64_t& offset, RecordSplitter& splitter,
                LinePrinter& printer, std::string* tail, std::size_t tailBytes) {
    std::vector<char> chunk(kChunk);
    std::vector<std::u16string> lines;
    for (;;) {
        const ssize_t count = ::pread(file.get(), chunk.data(), chunk.size(), offset);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return false;
        if (count == 0) return true;
        const std::size_t size = static_cast<std::size_t>(count);
        offset += count;
        lines.clear();
        splitter.feed(chunk.data(), size, lines);
        for (const std::u16string& line : lines) printer.print(line);
        if (tail != nullptr) {
            tail->append(chunk.data(), size);
            if (tail->size() > tailBytes) tail->erase(0, tail->size() - tailBytes);
        }
    }
}

bool printWholeFile(const std::string& path, LinePrinter& printer, std::string& error) {
    const UniqueFd file = openLogFile(path, error);
    if (!file.valid()) return false;
    RecordSplitter splitter;
    int64_t offset = 0;
    if (!readOnward(file, offset, splitter, printer)) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::u16string unfinished;
    if (splitter.takeUnfinished(unfinished)) printer.print(unfinished);
    return true;
}

}  // namespace trellis::logreader
