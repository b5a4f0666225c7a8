// Several writers on one log under the real lock (the lock file in the log's
// folder): processes and threads appending at once, and a holder killed with
// the lock. (A lock kept too long is shown on the fake env in
// log_target_test.cpp; the real lock's timed wait in
// cross_process_mutex_test.cpp.)
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <regex>
#include <thread>

#include "logging/cross_process_mutex.h"
#include "logging/logger.h"
#include "tests/logging/log_file_test_support.h"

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

}  // namespace
}  // namespace brio::test
