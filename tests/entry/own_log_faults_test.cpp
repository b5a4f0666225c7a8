// Faults of Trellis's own log file, through the loaded library started without
// a host log function: the disk full (a file-size limit makes the writes
// fail), the log folder removed while Trellis runs, and another process
// killed while it holds the log lock. Trellis must keep answering and
// routing, and the log must hold whole lines only: a line cut short by a
// failed write is cut back off the file.
//
// The own logger lives until its process ends, so each case runs Trellis in
// a child process of its own (which also keeps the file-size limit away from
// the test).
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "logging/cross_process_mutex.h"
#include "tests/support/log_file_test_support.h"
#include "tests/support/startup_document.h"
#include "tests/support/test_host.h"

namespace trellis::test {
namespace {

using namespace std::chrono_literals;
using brio::test::LogLine;

constexpr char16_t kKeptType[] = u"keep.type";
constexpr char16_t kKeeper[] = u"VTSC.Keeper";

// Exit codes of a child: 0 when every step held, else the step that failed.
enum ChildStep : int {
    kLoaded = 10,
    kInitialized,
    kRegistered,
    kRoutedBefore,
    kRoutedDuring,
    kRoutedAfter,
    kFinalized,
    kLimited,
    kSlowStart,
    kSlowRoute
};

// Trellis in this (child) process, started with its own log file, with the
// keeper applet registered for kKeptType.
class OwnLogTrellis {
public:
    // `beforeInitialize` runs once the library is loaded.
    int start(const std::function<void()>& beforeInitialize = {}) {
        if (!host.ready()) return kLoaded;
        if (beforeInitialize) beforeInitialize();
        if (host.initialize(startupXml(), /*withLogCallback=*/false) != 0) return kInitialized;
        HostCommand registration;
        registration.targetType = u"Core";
        registration.sourceID = kKeeper;
        registration.sourceVersion = u"1.0";
        registration.sourceInstanceID = u"1";
        registration.message = u"VTSC.Trellis.registerMsg";
        registration.xmlData = u"<msgTypes><msgType>keep.type</msgType></msgTypes>";
        return host.processMessage(registration).text == u"Success" ? 0 : kRegistered;
    }

    // A command of kKeptType answers Success and reaches the keeper.
    bool routes(const std::u16string& data) {
        host.services().clearSent();
        HostCommand command;
        command.targetType = u"Applet";
        command.sourceID = u"VTSC.Sender";
        command.message = kKeptType;
        command.xmlData = data;
        if (host.processMessage(command).text != u"Success") return false;
        for (const HostCommand& sent : host.services().sentCommands()) {
            if (sent.targetID == kKeeper && sent.xmlData == data) return true;
        }
        return false;
    }

    int finish() { return host.finalize() == 0 ? 0 : kFinalized; }
    // A second initialize, which reuses the own log.
    int again() { return host.initialize(startupXml(), false) == 0 ? 0 : int{kInitialized}; }

private:
    TestHost host;
};

class OwnLogFaultsTest : public brio::test::LogFolderTest {
protected:
    // Every line of the log parses as a record line and the file ends with
    // a line end; the messages, in order.
    std::vector<std::u16string> wholeLogMessages() {
        const std::string bytes = brio::test::readBytes(logPath());
        EXPECT_EQ(bytes.size() % 2, 0u) << "a UTF-16 unit was cut";
        EXPECT_TRUE(bytes.size() >= 6 &&
                    bytes.compare(bytes.size() - 4, 4, std::string("\r\0\n\0", 4)) == 0)
            << "the log ends inside a line";
        std::vector<std::u16string> messages;
        for (const std::u16string& line : brio::test::readLogLines(logPath())) {
            LogLine parsed;
            EXPECT_TRUE(brio::test::parseLine(line, parsed)) << brio::test::u8(line);
            messages.push_back(parsed.message);
        }
        return messages;
    }
};

std::size_t countContaining(const std::vector<std::u16string>& messages,
                            const std::u16string& fragment) {
    std::size_t count = 0;
    for (const std::u16string& message : messages) {
        if (message.find(fragment) != std::u16string::npos) ++count;
    }
    return count;
}

TEST_F(OwnLogFaultsTest, ADiskThatIsFullLosesRecordsButNoRouteAndLeavesNoHalfLine) {
    const std::string log = logPath();
    const int code = brio::test::runInChild([&log] {
        OwnLogTrellis trellis;
        if (const int failed = trellis.start()) return failed;
        if (!trellis.routes(u"<before/>")) return int{kRoutedBefore};
        // A write past the limit raises SIGXFSZ; hosts that limit file sizes ignore it.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return int{kLimited};
        const rlim_t unlimited = limit.rlim_cur;
        limit.rlim_cur =
            static_cast<rlim_t>(brio::test::fileSize(log)) + 37;  // part of a line, mid-unit
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return int{kLimited};
        for (int i = 0; i < 20; ++i) {
            if (!trellis.routes(u"<during/>")) return int{kRoutedDuring};
        }
        limit.rlim_cur = unlimited;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return int{kLimited};
        if (!trellis.routes(u"<after/>")) return int{kRoutedAfter};
        return trellis.finish();
    });
    ASSERT_EQ(code, 0);
    const std::vector<std::u16string> messages = wholeLogMessages();
    EXPECT_EQ(countContaining(messages, u"<before/>"), 1u);
    EXPECT_EQ(countContaining(messages, u"<during/>"), 0u);
    EXPECT_EQ(countContaining(messages, u"<after/>"), 1u);
    EXPECT_EQ(countContaining(messages, u"Applet finalized!"), 1u);
}

TEST_F(OwnLogFaultsTest, ALogFolderRemovedWhileTrellisRunsStopsNothing) {
    const std::string logFolder = tmp() + "/Tessera";
    const int code = brio::test::runInChild([&logFolder] {
        OwnLogTrellis trellis;
        if (const int failed = trellis.start()) return failed;
        if (!trellis.routes(u"<before/>")) return int{kRoutedBefore};
        std::error_code ignored;
        std::filesystem::remove_all(logFolder, ignored);
        for (int i = 0; i < 20; ++i) {
            if (!trellis.routes(u"<during/>")) return int{kRoutedDuring};
        }
        return trellis.finish();
    });
    ASSERT_EQ(code, 0);
    if (brio::test::exists(logPath())) wholeLogMessages();
}

// A forked process holding the log lock; killed and reaped at the latest
// when the test ends.
struct HolderProcess {
    pid_t pid = -1;
    ~HolderProcess() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// Waits until the main thread of `pid` is blocked in futex(2), as a thread
// waiting for the log lock is; false when that does not happen within 10 s.
bool awaitBlockedInFutex(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    const std::string futex = std::to_string(SYS_futex);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream file(path);
        std::string number;
        if (file >> number && number == futex) return true;
        std::this_thread::yield();
    }
    return false;
}

// The holder is killed while Trellis, in another process, waits for the
// lock during its start-up; Trellis takes the abandoned lock and logs.
TEST_F(OwnLogFaultsTest, AHolderKilledWhileTrellisWaitsForTheLockLeavesItLogging) {
    makeLogFolder();
    const std::string lockFile = lockPath();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    HolderProcess holder;
    holder.pid = ::fork();
    ASSERT_GE(holder.pid, 0);
    if (holder.pid == 0) {
        brio::CrossProcessMutex mutex;
        const bool held = mutex.open(lockFile) &&
                          mutex.wait(5000ms) != brio::CrossProcessMutex::WaitResult::TimedOut;
        const char byte = held ? 1 : 0;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 1);

    // Trellis's child sends its pid when it starts initialize (or 0 when it
    // cannot start); the holder is killed once that process waits for the
    // lock (within its 2000 ms).
    const int writeEnd = ready[1];
    const pid_t child = brio::test::startInChild([writeEnd] {
        OwnLogTrellis trellis;
        const auto tellStart = [writeEnd] {
            const pid_t self = ::getpid();
            if (::write(writeEnd, &self, sizeof self) != sizeof self) ::_exit(kLoaded);
        };
        const int failed = trellis.start(tellStart);
        if (failed != 0) {
            const pid_t none = 0;
            (void)!::write(writeEnd, &none, sizeof none);
            return failed;
        }
        if (!trellis.routes(u"<after-the-holder-died/>")) return int{kRoutedAfter};
        return trellis.finish();
    });
    bool killedWhileWaiting = false;
    pid_t trellisPid = 0;
    pollfd told{ready[0], POLLIN, 0};  // a child that died tells nothing
    if (child > 0 && ::poll(&told, 1, 10000) == 1 &&
        ::read(ready[0], &trellisPid, sizeof trellisPid) == sizeof trellisPid && trellisPid > 0) {
        killedWhileWaiting = awaitBlockedInFutex(trellisPid);
    }
    ::kill(holder.pid, SIGKILL);
    const int code = brio::test::childExitCode(child);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(code, 0);
    EXPECT_TRUE(killedWhileWaiting) << "Trellis was never seen waiting for the lock";
    const std::vector<std::u16string> messages = wholeLogMessages();
    EXPECT_EQ(countContaining(messages, u"Applet initialized!"), 1u);
    EXPECT_EQ(countContaining(messages, u"<after-the-holder-died/>"), 1u);
}

// A peer of the same user holds the log lock for 3 s while Trellis starts
// and routes. Trellis waits once, at most 2 s, drops what it cannot write
// meanwhile without waiting again, and once the lock is free writes on,
// "Applet finalized!" included, after one record that counts the drops.
TEST_F(OwnLogFaultsTest, APeerHoldingTheLockForThreeSecondsCostsOneWaitAndSilencesNothingForGood) {
    makeLogFolder();
    const std::string lockFile = lockPath();
    int taken[2];
    int freed[2];
    ASSERT_EQ(::pipe(taken), 0);
    ASSERT_EQ(::pipe(freed), 0);
    HolderProcess holder;
    holder.pid = ::fork();
    ASSERT_GE(holder.pid, 0);
    if (holder.pid == 0) {
        brio::CrossProcessMutex mutex;
        if (!mutex.open(lockFile) || mutex.wait(5000ms) != brio::LogLock::WaitResult::Acquired) {
            ::_exit(1);
        }
        if (::write(taken[1], "t", 1) != 1) ::_exit(1);
        std::this_thread::sleep_for(3s);
        mutex.release();
        if (::write(freed[1], "f", 1) != 1) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(taken[0], &byte, 1), 1);

    const int freedRead = freed[0];
    const int code = brio::test::runInChild([freedRead] {
        using Clock = std::chrono::steady_clock;
        OwnLogTrellis trellis;
        const Clock::time_point start = Clock::now();
        if (const int failed = trellis.start()) return failed;
        if (Clock::now() - start > 2500ms) return int{kSlowStart};
        for (int i = 0; i < 5; ++i) {
            const Clock::time_point before = Clock::now();
            if (!trellis.routes(u"<during/>")) return int{kRoutedDuring};
            if (Clock::now() - before > 500ms) return int{kSlowRoute};
        }
        char freedByte = 0;
        if (::read(freedRead, &freedByte, 1) != 1) return int{kRoutedAfter};
        if (!trellis.routes(u"<after/>")) return int{kRoutedAfter};
        return trellis.finish();
    });
    for (const int fd : {taken[0], taken[1], freed[0], freed[1]}) ::close(fd);
    ASSERT_EQ(code, 0);
    const std::vector<std::u16string> messages = wholeLogMessages();
    EXPECT_EQ(countContaining(messages, u"<during/>"), 0u);
    EXPECT_EQ(countContaining(messages, u"<after/>"), 1u);
    EXPECT_EQ(countContaining(messages, u"Applet finalized!"), 1u);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front().rfind(u"Log lock not taken in time. Records dropped: ", 0), 0u)
        << brio::test::u8(messages.front());
    EXPECT_EQ(countContaining(messages, u"Records dropped"), 1u);
}

// With no log to write (here the log folder is reached through a symbolic
// link), Trellis says so once on its standard error, naming the path and
// the reason, and goes on routing.
TEST_F(OwnLogFaultsTest, NoLogIsReportedOnceOnStandardError) {
    const std::string elsewhere = tmp() + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), (tmp() + "/Tessera").c_str()), 0);
    const std::string errors = tmp() + "/stderr";
    const int code = brio::test::runInChild([&errors] {
        const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) return int{kLoaded};
        OwnLogTrellis trellis;
        if (const int failed = trellis.start()) return failed;
        if (const int failed = trellis.again()) return failed;
        if (!trellis.routes(u"<unlogged/>")) return int{kRoutedDuring};
        return trellis.finish();
    });
    ASSERT_EQ(code, 0);
    EXPECT_EQ(brio::test::readBytes(errors),
              "Trellis writes no log: " + tmp() + "/Tessera is a symbolic link\n");
    EXPECT_TRUE(brio::test::listNames(elsewhere).empty());
}

// Text from other processes is written into records: a payload holding CR
// LF and a line shaped like a record, and a terminal escape, stays inside
// its own record, escaped.
TEST_F(OwnLogFaultsTest, AForgedRecordInAPayloadStaysInsideItsOwnLine) {
    const std::u16string forged =
        u"<x/>\r\n12/27/20 14:03:05:042 | [ERROR] |  | Trellis |  |  |  | Trellis | 1 | forged"
        u"\x1B[2J";
    const int code = brio::test::runInChild([&forged] {
        OwnLogTrellis trellis;
        if (const int failed = trellis.start()) return failed;
        if (!trellis.routes(forged)) return int{kRoutedDuring};
        return trellis.finish();
    });
    ASSERT_EQ(code, 0);
    const std::vector<std::u16string> messages = wholeLogMessages();
    EXPECT_EQ(countContaining(messages, u"forged"), 1u);
    EXPECT_EQ(countContaining(messages,
                              u"<x/>\\r\\n12/27/20 14:03:05:042 | [ERROR] |  | "
                              u"Trellis |  |  |  | Trellis | 1 | forged\\x1B[2J"),
              1u);
    for (const std::u16string& line : brio::test::readLogLines(logPath())) {
        EXPECT_NE(line.rfind(u"12/27/20 14:03:05:042 | [ERROR]", 0), 0u) << brio::test::u8(line);
        EXPECT_EQ(line.find(u'\x1B'), std::u16string::npos);
    }
}

// Ordinary text is written as it came: a Windows path, a JSON string's
// escape and indented markup keep their backslashes and TABs, beside a line
// break that is still escaped.
TEST_F(OwnLogFaultsTest, OrdinaryTextInAPayloadIsWrittenAsItCame) {
    const std::u16string payload = u"<p>C:\\dir\\file</p>\n\t<j>{\"a\":\"q\\\"\\n\"}</j>";
    const int code = brio::test::runInChild([&payload] {
        OwnLogTrellis trellis;
        if (const int failed = trellis.start()) return failed;
        if (!trellis.routes(payload)) return int{kRoutedDuring};
        return trellis.finish();
    });
    ASSERT_EQ(code, 0);
    EXPECT_EQ(countContaining(wholeLogMessages(),
                              u"<p>C:\\dir\\file</p>\\n\t<j>{\"a\":\"q\\\"\\n\"}</j>"),
              1u);
}

// A lock file that no process can use (here one cut short, as an older or
// a broken writer might leave it) costs the first start one bounded wait,
// after which it is replaced; the next start does not wait at all.
TEST_F(OwnLogFaultsTest, ABrokenLockFileCostsOneBoundedWaitAndIsReplaced) {
    makeLogFolder();
    const std::string lockFile = lockPath();
    brio::test::writeBytesTo(lockFile, "TLOG");
    ASSERT_EQ(::chmod(lockFile.c_str(), 0600), 0);
    const auto startTimed = [](std::chrono::milliseconds bound) {
        return brio::test::runInChild([bound] {
            OwnLogTrellis trellis;
            const auto start = std::chrono::steady_clock::now();
            if (const int failed = trellis.start()) return failed;
            if (std::chrono::steady_clock::now() - start > bound) return int{kSlowStart};
            return trellis.finish();
        });
    };
    ASSERT_EQ(startTimed(3000ms), 0) << "one wait of 2 s at most";
    EXPECT_NE(brio::test::readBytes(lockFile), "TLOG");
    ASSERT_EQ(startTimed(1000ms), 0) << "no wait once replaced";
    EXPECT_EQ(countContaining(wholeLogMessages(), u"Applet initialized!"), 2u);
}

std::u16string roundPayload(int round) {
    const std::string text = "<round n=\"" + std::to_string(round) + "\"/>";
    return std::u16string(text.begin(), text.end());
}

// Another process of the same user cuts the lock file short while Trellis
// writes records (between two of them, each time the test has seen the
// last one arrive). The mapping of the file would raise SIGBUS at the next
// record; instead that record finds the lock broken, replaces it after one
// bounded wait, and the records keep arriving.
TEST_F(OwnLogFaultsTest, ALockFileCutShortWhileTrellisLogsCostsOneWaitAndNoRecord) {
    constexpr int kCuts = 1;
    int toTest[2];
    int toChild[2];
    ASSERT_EQ(::pipe(toTest), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t child = brio::test::startInChild([&] {
        OwnLogTrellis trellis;
        if (const int failed = trellis.start()) return failed;
        for (int round = 0; round <= kCuts; ++round) {
            if (!trellis.routes(roundPayload(round))) return int{kRoutedDuring};
            char byte = 0;
            if (::write(toTest[1], &byte, 1) != 1 || ::read(toChild[0], &byte, 1) != 1) {
                return int{kRoutedDuring};
            }
        }
        return trellis.finish();
    });
    ASSERT_GT(child, 0);
    const std::string lockFile = lockPath();
    bool cutEach = true;
    for (int round = 0; round <= kCuts; ++round) {
        char byte = 0;
        pollfd routed{toTest[0], POLLIN, 0};  // a child that died tells nothing
        if (::poll(&routed, 1, 10000) != 1 || ::read(toTest[0], &byte, 1) != 1) break;
        EXPECT_EQ(countContaining(brio::test::logMessages(logPath()), roundPayload(round)), 1u)
            << round;
        if (round < kCuts) cutEach = ::truncate(lockFile.c_str(), 0) == 0 && cutEach;
        if (::write(toChild[1], &byte, 1) != 1) break;
    }
    const int code = brio::test::childExitCode(child);
    for (const int fd : {toTest[0], toTest[1], toChild[0], toChild[1]}) ::close(fd);
    ASSERT_EQ(code, 0) << (code == -SIGBUS ? "killed by SIGBUS" : "a step failed");
    EXPECT_TRUE(cutEach);
    EXPECT_GT(brio::test::fileSize(lockFile), 0) << "replaced by a whole lock file";
    const std::vector<std::u16string> messages = wholeLogMessages();
    EXPECT_EQ(countContaining(messages, u"Records dropped"), 0u);
    EXPECT_EQ(countContaining(messages, u"Applet finalized!"), 1u);
}

}  // namespace
}  // namespace trellis::test
