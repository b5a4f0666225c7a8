// PosixLogEnv: the own log's operating system on Linux. Files through open(2)
// with O_NOFOLLOW and O_CLOEXEC, modes 0600 and 0700, listings through
// opendir and fnmatch(FNM_CASEFOLD); the real-time clock and localtime_r;
// getenv and uname; standard error; the lock is a CrossProcessMutex, ".trellis.lock" in the
// log's folder. Stateless; any thread.
#pragma once

#include "logging/log_env.h"

namespace brio {

class PosixLogEnv final : public LogEnv {
public:
    PathFacts inspect(const std::u16string& path) override;
    bool isFolder(const std::u16string& path) override;
    bool createFolder(const std::u16string& path) override;
    trellis::UniqueFd openForReading(const std::u16string& path) override;
    trellis::UniqueFd openExistingForAppending(const std::u16string& path) override;
    trellis::UniqueFd createNewForAppending(const std::u16string& path) override;
    trellis::UniqueFd openExistingEmptied(const std::u16string& path) override;
    int64_t read(const trellis::UniqueFd& file, void* buffer, std::size_t size) override;
    int64_t write(const trellis::UniqueFd& file, const void* data, std::size_t size) override;
    bool sizeOf(const trellis::UniqueFd& file, int64_t& size) override;
    bool position(const trellis::UniqueFd& file, int64_t& offset) override;
    bool truncateTo(const trellis::UniqueFd& file, int64_t size) override;
    bool rename(const std::u16string& from, const std::u16string& to) override;
    bool replace(const std::u16string& from, const std::u16string& to) override;
    bool removeFile(const std::u16string& path) override;
    std::vector<std::u16string> listFolder(const std::u16string& folder,
                                           const std::u16string& pattern) override;
    bool readFileHead(const std::string& path, std::size_t maxBytes, std::string& out) override;
    int64_t nowMilliseconds() override;
    bool localTime(int64_t seconds, std::tm& out) override;
    bool environmentValue(const char* name, std::string& value) override;
    bool kernelNames(std::string& name, std::string& release) override;
    std::unique_ptr<LogLock> openLock(const std::u16string& logPath, std::string& why) override;
    void tellOperator(const std::string& line) override;
};

}  // namespace brio
