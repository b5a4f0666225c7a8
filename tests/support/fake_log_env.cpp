// The fault-injecting env of the own log's tests.
#include "tests/support/fake_log_env.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "util/utf8_codec.h"

namespace brio::test {
namespace {

using trellis::UniqueFd;

// An empty part is found at position 0 of every text, even an empty one, so a fault whose path
// part is empty matches whatever path the call has.
bool contains(const std::u16string& text, const std::u16string& part) {
    return text.find(part) != std::u16string::npos;
}

}  // namespace

// The real lock; a forced result stands in for the wait.
class FakeLogEnv::Lock final : public LogLock {
public:
    Lock(FakeLogEnv& owner, std::unique_ptr<LogLock> realLock)
        : env(owner), real(std::move(realLock)) {}
    // A forced success still takes the real lock, so release has it to give.
    WaitResult wait(std::chrono::milliseconds timeout) override {
        // Recorded before the forced result is looked at, so lockWaits() also lists waits that
        // never reach the real lock.
        env.waitsAskedFor.push_back(timeout);
        if (!env.forcedWait) return real->wait(timeout);
        const WaitResult forced = *env.forcedWait;
        // A forced failure returns at once and leaves the real lock untaken.
        if (forced != WaitResult::Acquired && forced != WaitResult::Abandoned) return forced;
        const WaitResult taken = real->wait(timeout);
        // The forced success is reported only if the real lock was taken: forced Abandoned over a
        // real Acquired gives Abandoned, but a real wait that ends any other way is reported as it
        // ended.
        return taken == WaitResult::Acquired || taken == WaitResult::Abandoned ? forced : taken;
    }
    void release() override { real->release(); }

private:
    // A reference back to the env, so the env must outlive every lock it hands out.
    FakeLogEnv& env;
    std::unique_ptr<LogLock> real;
};

// Goes into this env's own map, so the process's environment keeps its TMPDIR. The slash is added
// because folder() has none at its end.
FakeLogEnv::FakeLogEnv() { setVariable("TMPDIR", folder() + "/"); }

FakeLogEnv::~FakeLogEnv() = default;

void FakeLogEnv::fail(Operation operation, int nth, const std::u16string& pathPart, int times) {
    // `nth` counts from 1 and `skip` from 0. With nth 3 and times 2, skip is 2: matching calls 1
    // and 2 go through, 3 and 4 fail, and 5 goes through again.
    faults.push_back(Fault{operation, pathPart, nth - 1, times, std::nullopt});
}

void FakeLogEnv::shortenWrite(int nth, std::size_t bytes, const std::u16string& pathPart) {
    // The byte count is what makes write() do a shorter real write instead of returning -1.
    faults.push_back(Fault{Operation::Write, pathPart, nth - 1, 1, bytes});
}

void FakeLogEnv::advanceAt(Operation operation, int nth, int64_t milliseconds,
                           const std::u16string& pathPart) {
    // takeFault tells a clock step from a failure by its nonzero clockStep, and takes it for one
    // call only.
    faults.push_back(Fault{operation, pathPart, nth - 1, 1, std::nullopt, milliseconds});
}

int FakeLogEnv::calls(Operation operation) const {
    const auto found = callCounts.find(operation);
    // Looked up with find, since operator[] would insert an entry and this method is const.
    return found == callCounts.end() ? 0 : found->second;
}

// The pointer returned points into `faults`, so it holds only until another fault is added;
// callers use it at once.
const FakeLogEnv::Fault* FakeLogEnv::takeFault(Operation operation, const std::u16string& path,
                                               const std::u16string& otherPath) {
    // Counted before any fault is looked at and whatever the path, so calls() includes failed
    // calls.
    ++callCounts[operation];
    const Fault* taken = nullptr;
    for (Fault& fault : faults) {
        // Used-up faults stay in the list with times 0 and are passed over here.
        if (fault.operation != operation || fault.times == 0) continue;
        if (!contains(path, fault.pathPart) && !contains(otherPath, fault.pathPart)) continue;
        // Each fault keeps its own count, so two faults on one operation with different path parts
        // reach their nth call independently.
        if (fault.skip > 0) {
            --fault.skip;
            continue;
        }
        // Used up even when an earlier fault has already taken this call: two separate faults for
        // the next read both go on that one read, and the read after it succeeds. To fail two in a
        // row, use one fault with times 2.
        --fault.times;
        if (fault.clockStep != 0) {
            now += fault.clockStep;
        } else if (taken == nullptr) {
            // The first failure in the order of adding decides the result. The loop still goes on,
            // so that later faults count the call and later clock steps move the clock.
            taken = &fault;
        }
    }
    if (taken != nullptr) errno = EIO;
    return taken;
}

UniqueFd FakeLogEnv::openThrough(RealOpen open, const std::u16string& path) {
    if (takeFault(Operation::Open, path) != nullptr) return UniqueFd();
    UniqueFd file = (real.*open)(path);
    // Descriptor numbers are reused after a close, so the assignment must replace an older path
    // under the same number; otherwise reads and writes would be matched against the wrong file.
    if (file.valid()) openedPaths[file.get()] = path;
    return file;
}

std::u16string FakeLogEnv::pathOf(const UniqueFd& file) const {
    const auto found = openedPaths.find(file.get());
    // A descriptor that was not opened through this env has no path, so only faults with an empty
    // path part match it.
    return found == openedPaths.end() ? std::u16string() : found->second;
}

PathFacts FakeLogEnv::inspect(const std::u16string& path) { return real.inspect(path); }

bool FakeLogEnv::isFolder(const std::u16string& path) { return real.isFolder(path); }

bool FakeLogEnv::createFolder(const std::u16string& path) { return real.createFolder(path); }

UniqueFd FakeLogEnv::openForReading(const std::u16string& path) {
    // All four ways of opening share openThrough and count as Open, so an nth open counts across
    // them.
    return openThrough(&PosixLogEnv::openForReading, path);
}

UniqueFd FakeLogEnv::openExistingForAppending(const std::u16string& path) {
    return openThrough(&PosixLogEnv::openExistingForAppending, path);
}

UniqueFd FakeLogEnv::createNewForAppending(const std::u16string& path) {
    return openThrough(&PosixLogEnv::createNewForAppending, path);
}

UniqueFd FakeLogEnv::openExistingEmptied(const std::u16string& path) {
    return openThrough(&PosixLogEnv::openExistingEmptied, path);
}

int64_t FakeLogEnv::read(const UniqueFd& file, void* buffer, std::size_t size) {
    if (takeFault(Operation::Read, pathOf(file)) != nullptr) return -1;
    return real.read(file, buffer, size);
}

int64_t FakeLogEnv::write(const UniqueFd& file, const void* data, std::size_t size) {
    const Fault* fault = takeFault(Operation::Write, pathOf(file));
    if (fault == nullptr) return real.write(file, data, size);
    if (!fault->shortBytes) return -1;
    // The smaller of the two sizes, so a limit of 10 cuts a write of 100 bytes to 10 but leaves
    // one of 4 whole. The bytes really reach the file, and the caller gets the real count.
    return real.write(file, data, std::min(size, *fault->shortBytes));
}

bool FakeLogEnv::sizeOf(const UniqueFd& file, int64_t& size) { return real.sizeOf(file, size); }

bool FakeLogEnv::position(const UniqueFd& file, int64_t& offset) {
    return real.position(file, offset);
}

// No Operation stands for this call, so faults can't reach it and it isn't counted.
bool FakeLogEnv::truncateTo(const UniqueFd& file, int64_t size) {
    return real.truncateTo(file, size);
}

bool FakeLogEnv::rename(const std::u16string& from, const std::u16string& to) {
    if (takeFault(Operation::Rename, from, to) != nullptr) return false;
    return real.rename(from, to);
}

bool FakeLogEnv::replace(const std::u16string& from, const std::u16string& to) {
    // Shares its count with rename(), so an nth Rename may be either call.
    if (takeFault(Operation::Rename, from, to) != nullptr) return false;
    return real.replace(from, to);
}

bool FakeLogEnv::removeFile(const std::u16string& path) {
    if (takeFault(Operation::Unlink, path) != nullptr) return false;
    return real.removeFile(path);
}

std::vector<std::u16string> FakeLogEnv::listFolder(const std::u16string& listed,
                                                   const std::u16string& pattern) {
    return real.listFolder(listed, pattern);
}

bool FakeLogEnv::readFileHead(const std::string& path, std::size_t maxBytes, std::string& out) {
    // Counts as an Open, though no descriptor is kept. The path is converted because path parts
    // are UTF-16.
    if (takeFault(Operation::Open, trellis::toUtf16(path.c_str())) != nullptr) return false;
    return real.readFileHead(path, maxBytes, out);
}

bool FakeLogEnv::localTime(int64_t seconds, std::tm& out) {
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm calendar{};
    // UTC whatever the machine's time zone, so expected times in tests hold everywhere. `out` is
    // written only on success.
    if (gmtime_r(&when, &calendar) == nullptr) return false;
    out = calendar;
    return true;
}

void FakeLogEnv::setVariable(const std::string& name, const std::string& value) {
    variables[name] = value;
}

// Stores an empty optional instead of erasing the entry: without an entry, environmentValue would
// fall through to the process's variable.
void FakeLogEnv::unsetVariable(const std::string& name) { variables[name] = std::nullopt; }

bool FakeLogEnv::environmentValue(const char* name, std::string& value) {
    const auto found = variables.find(name);
    if (found == variables.end()) return real.environmentValue(name, value);
    if (!found->second) return false;
    value = *found->second;
    return true;
}

bool FakeLogEnv::kernelNames(std::string& name, std::string& release) {
    return real.kernelNames(name, release);
}

std::unique_ptr<LogLock> FakeLogEnv::openLock(const std::u16string& logPath, std::string& why) {
    // Checked first, so a refused lock never touches the real one.
    if (lockRefused) {
        why = "refused";
        return nullptr;
    }
    std::unique_ptr<LogLock> realLock = real.openLock(logPath, why);
    if (realLock == nullptr) return nullptr;
    return std::make_unique<Lock>(*this, std::move(realLock));
}

}  // namespace brio::test
