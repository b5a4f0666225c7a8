// Several writers on one log under the real lock (the lock file in the log's
// folder): processes and threads appending at once, and a holder killed with
// the lock. (A lock kept too long is shown on the fake env in
// log_target_test.cpp; the real lock's timed wait in
// cross_process_mutex_test.cpp.)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <regex>
#include <thread>

#include "logging/cross_process_mutex.h"
#include "logging/logger.h"
#include "tests/support/log_file_test_support.h"

namespace brio::test {
namespace {

using namespace std::chrono_literals;

constexpr int Writers = 4;
constexpr int RecordsEach = 10000;

using LogProcessesTest = LogFolderTest;

// Counts the records "writer W record R" per writer; each must come whole and
// in order.
void expectEveryRecordOnce(const std::vector<std::u16string>& lines, int writers, int each) {
    static const std::regex message(R"(writer (\d+) record (\d+))");
    std::map<int, int> next;
    for (const std::u16string& line : lines) {
        LogLine parsed;
        ASSERT_TRUE(parseLine(line, parsed)) << u8(line);
        std::smatch match;
        const std::string text = u8(parsed.message);
        ASSERT_TRUE(std::regex_match(text, match, message)) << text;
        const int writer = std::stoi(match[1]);
        ASSERT_EQ(std::stoi(match[2]), next[writer]) << "writer " << writer;
        ++next[writer];
    }
    ASSERT_EQ(static_cast<int>(next.size()), writers);
    for (const auto& [writer, count] : next) EXPECT_EQ(count, each) << "writer " << writer;
}

void writeRecords(Logger& logger, int writer) {
    for (int record = 0; record < RecordsEach; ++record) {
        logger.info(u"writer %d record %d", writer, record);
    }
}

TEST_F(LogProcessesTest, FourProcessesAppendingAtOnceLoseAndTearNoLine) {
    std::vector<pid_t> children;
    for (int writer = 0; writer < Writers; ++writer) {
        const pid_t child = ::fork();
        if (child == 0) {
            // Every process sets up on its own, all at the same time.
            const auto target = startedTarget();
            LogTargetRegistry registry;
            if (!registerTarget(registry, target.get())) ::_exit(1);
            Logger logger(&registry);
            logger.loggerName = u"Trellis";
            writeRecords(logger, writer);
            ::_exit(target->isEnabled() ? 0 : 2);
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    expectEveryRecordOnce(readLogLines(logPath()), Writers, RecordsEach);
}

TEST_F(LogProcessesTest, FourThreadsOfOneProcessLoseAndTearNoLine) {
    const auto target = startedTarget();
    LogTargetRegistry registry;
    ASSERT_TRUE(registerTarget(registry, target.get()));
    Logger logger(&registry);
    logger.loggerName = u"Trellis";
    std::vector<std::thread> threads;
    for (int writer = 0; writer < Writers; ++writer) {
        threads.emplace_back([&logger, writer] { writeRecords(logger, writer); });
    }
    for (std::thread& thread : threads) thread.join();
    expectEveryRecordOnce(readLogLines(logPath()), Writers, RecordsEach);
}

// A child that takes the lock of the log folder `folder`, reports through
// the pipe and waits to be killed.
pid_t lockHolder(const std::string& folder, int readyPipe) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    CrossProcessMutex lock;
    const bool held = lock.open(folder + "/" + CrossProcessMutex::FileName) &&
                      lock.wait(2000ms) == CrossProcessMutex::WaitResult::Acquired;
    if (!held) ::_exit(1);
    (void)!::write(readyPipe, "r", 1);
    ::pause();
    ::_exit(0);
}

bool awaitReady(int readPipe) {
    char byte = 0;
    return ::read(readPipe, &byte, 1) == 1;
}

TEST_F(LogProcessesTest, HolderKilledWithTheLockDoesNotStopTheOthers) {
    const auto target = startedTarget();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t holder = lockHolder(logFolder(), fds[1]);
    ASSERT_TRUE(awaitReady(fds[0]));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(fds[0]);
    ::close(fds[1]);

    writeText(*target, 30, u"after the holder died");
    EXPECT_TRUE(target->isEnabled());
    ASSERT_EQ(readLogLines(logPath()).size(), 1u);
}

// Busy logging between two 900-second tests: another user's flood of
// refused calls grew the log far past its limit within seconds. Now the
// bytes written since the last test bring the next one forward.
TEST_F(LogProcessesTest, ALogGrownPastItsLimitWithinASecondRolls) {
    const auto target = startedTarget(30);  // a 10 MiB limit
    const std::u16string big(4000, u'x');
    while (fileSize(logPath()) < 10 * 1024 * 1024 + 2) writeText(*target, 30, big.c_str());
    writeText(*target, 30, u"after the roll");
    const std::vector<std::string> rolled = rolledNames();
    ASSERT_EQ(rolled.size(), 1u);
    EXPECT_GE(fileSize(logFolder() + "/" + rolled[0]), 10 * 1024 * 1024);
    EXPECT_EQ(messages().back(), u"after the roll");
    EXPECT_LT(fileSize(logPath()), 64 * 1024);
}

// Rolls killed at moments spread over the copy: the live log stays, and the
// dated copy is whole or missing (at most a hidden ".trellis.log.roll" is
// left, which the next roll replaces).
TEST_F(LogProcessesTest, ARollKilledMidwayLeavesTheLiveLogAndAWholeDatedCopyOrNone) {
    constexpr int64_t Size = 100 * 1024 * 1024;
    const auto target = placedTarget(10);  // a 50 MiB limit
    int killedMidCopy = 0;
    for (int delayMs = 0; delayMs <= 60; delayMs += 4) {
        SCOPED_TRACE(delayMs);
        extendTo(logPath(), Size);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            (void)!::write(ready[1], "r", 1);
            target->checkRoll();
            ::pause();  // killed here at the latest
            ::_exit(0);
        }
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(ready[0]);
        ::close(ready[1]);

        const std::string partial = logFolder() + "/.trellis.log.roll";
        if (exists(partial) && fileSize(partial) < Size) ++killedMidCopy;
        ::unlink(partial.c_str());
        const std::vector<std::string> rolled = rolledNames();
        ASSERT_LE(rolled.size(), 1u);
        if (rolled.empty()) {
            EXPECT_EQ(fileSize(logPath()), Size);
            continue;
        }
        EXPECT_EQ(fileSize(logFolder() + "/" + rolled[0]), Size) << "a dated copy cut short";
        const int64_t live = fileSize(logPath());
        EXPECT_TRUE(live == Size || readBytes(logPath()) == "\xFF\xFE") << live;
        ::unlink((logFolder() + "/" + rolled[0]).c_str());
    }
    EXPECT_GT(killedMidCopy, 0) << "no kill landed during a copy";
}

// The disk full from the start: a file-size limit of 0 fails every write.
TEST_F(LogProcessesTest, AStartOnAFullDiskLeavesNoFileBehind) {
    const int code = runInChild([] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_FSIZE, &none) != 0) return 1;
        const auto target = placedTarget(30);
        return !target->isFileLoggingOn() && !target->start() ? 0 : 2;
    });
    ASSERT_EQ(code, 0);
    EXPECT_TRUE(listNames(logFolder()).empty()) << "no log, lock or temporary file";
    const auto target = startedTarget(30);
    writeText(*target, 30, u"room again");
    EXPECT_TRUE(rolledNames().empty()) << "nothing to set aside";
    EXPECT_EQ(messages(), std::vector<std::u16string>{u"room again"});
}

}  // namespace
}  // namespace brio::test
