// What trellis-host tells a service manager: the notify datagrams, received on
// a socket the test binds, the watchdog's settings, the journal stream test
// and priorities, and records in the journal's native protocol.
#include "host/service_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/private_bus.h"
#include "util/unique_fd.h"

namespace trellis {
namespace {

using trellis::UniqueFd;

// A datagram socket bound at `name` (a path, or "@abstract"), as a service
// manager binds NOTIFY_SOCKET.
UniqueFd bindNotifySocket(const std::string& name) {
    UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy takes the leading '@' along; the next line turns it into the zero byte that marks
    // an abstract address.
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@') address.sun_path[0] = '\0';
    // The length ends at the last character of the name. For an abstract address each byte within
    // the length belongs to the name, so counting the zero padding would bind a different one.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return UniqueFd();
    return socket;
}

// Takes one datagram, waiting up to five seconds. A timeout or error comes back as a text in
// parentheses, so a failed comparison shows what happened and the test doesn't hang.
std::string receive(const UniqueFd& socket) {
    pollfd ready{socket.get(), POLLIN, 0};
    if (poll(&ready, 1, 5000) != 1) return "(nothing)";
    char buffer[512];
    const ssize_t got = recv(socket.get(), buffer, sizeof buffer, 0);
    return got < 0 ? "(error)" : std::string(buffer, static_cast<std::size_t>(got));
}

class ServiceManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch = trellis::test::makeScratchFolder("trellis-notify-test-");
        ASSERT_FALSE(scratch.empty());
    }
    void TearDown() override {
        for (const char* name :
             {"NOTIFY_SOCKET", "JOURNAL_STREAM", "WATCHDOG_USEC", "WATCHDOG_PID"})
            unsetenv(name);
        // With the variables gone, this call replaces the settings a test left in the process, so
        // the next test doesn't start with them.
        takeServiceManagerSettings();
        trellis::test::removeFolderTree(scratch);
    }
    std::string scratch;
};

TEST_F(ServiceManagerTest, SendsEachStateToTheSocketAndTakesItOutOfTheEnvironment) {
    // Abstract names live outside the scratch folder, so the process id keeps parallel runs from
    // colliding.
    const std::string abstract = "@trellis-notify-test-" + std::to_string(getpid());
    for (const std::string& name : {scratch + "/notify", abstract}) {
        SCOPED_TRACE(name);
        const UniqueFd socket = bindNotifySocket(name);
        ASSERT_TRUE(socket.valid()) << std::strerror(errno);
        setenv("NOTIFY_SOCKET", name.c_str(), 1);
        // Must come before notifyServiceManager, which finds the variable already gone and works
        // from what was taken here.
        takeServiceManagerSettings();
        EXPECT_EQ(std::getenv("NOTIFY_SOCKET"), nullptr)
            << "launched applications must not inherit it";
        EXPECT_TRUE(notifyServiceManager("READY=1\nSTATUS=Routing as vtsc.trellis.service"));
        EXPECT_EQ(receive(socket), "READY=1\nSTATUS=Routing as vtsc.trellis.service");
        EXPECT_TRUE(notifyServiceManager("STOPPING=1"));
        EXPECT_EQ(receive(socket), "STOPPING=1");
    }
}

TEST_F(ServiceManagerTest, WithoutASocketNothingIsSentAndABadOneFails) {
    unsetenv("NOTIFY_SOCKET");
    takeServiceManagerSettings();
    // No socket means no service manager is listening, which counts as success. Only a socket that
    // is named but can't be used gives false.
    EXPECT_TRUE(notifyServiceManager("READY=1"));
    // A path that isn't absolute, an abstract marker without a name, and a path where no socket
    // exists.
    for (const char* bad : {"relative/notify", "@", "/absent/folder/notify"}) {
        setenv("NOTIFY_SOCKET", bad, 1);
        takeServiceManagerSettings();
        EXPECT_FALSE(notifyServiceManager("READY=1")) << bad;
    }
}

TEST_F(ServiceManagerTest, AStreamIsTheJournalsOnlyWhenJournalStreamNamesItsDeviceAndInode) {
    const UniqueFd file(open((scratch + "/stream").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const UniqueFd other(open((scratch + "/other").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(file.valid() && other.valid());
    struct stat status {};
    ASSERT_EQ(fstat(file.get(), &status), 0);
    // The form JOURNAL_STREAM has: device and inode in decimal, joined by a colon.
    const std::string named = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);

    unsetenv("JOURNAL_STREAM");
    EXPECT_FALSE(isJournalStream(file.get()));
    setenv("JOURNAL_STREAM", named.c_str(), 1);
    EXPECT_TRUE(isJournalStream(file.get()));
    // The second file lies in the same folder, so the inode has to tell the two apart.
    EXPECT_FALSE(isJournalStream(other.get()));
    // Malformed values: nothing at all, a device without an inode, trailing text after a right
    // pair, and a missing device. None may match, even where the right numbers are in it.
    for (const std::string& bad :
         {std::string(""), std::to_string(status.st_dev), named + "x", ":" + named}) {
        setenv("JOURNAL_STREAM", bad.c_str(), 1);
        EXPECT_FALSE(isJournalStream(file.get())) << bad;
    }
}

TEST_F(ServiceManagerTest, TheWatchdogIsOnOnlyForThisProcessWithANotifySocketAndLeavesNoTrace) {
    const std::string self = std::to_string(getpid());
    const struct {
        const char* notify;
        const char* usec;
        std::string pid;
        // In microseconds, as WATCHDOG_USEC is: 3000000 is three seconds. 0 means the watchdog is
        // off.
        long long expected;
    } cases[] = {
        {"/run/notify", "3000000", "", 3000000},
        {"/run/notify", "3000000", self, 3000000},
        {"/run/notify", "3000000", std::to_string(getpid() + 1), 0},  // another process's
        {nullptr, "3000000", "", 0},                                  // nobody to tell
        {"/run/notify", "soon", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.usec) + " pid " + c.pid);
        // A null row relies on the variable being unset already: the row before had it removed by
        // takeServiceManagerSettings, as the loop's last check confirms.
        if (c.notify != nullptr) setenv("NOTIFY_SOCKET", c.notify, 1);
        setenv("WATCHDOG_USEC", c.usec, 1);
        // An empty pid stands for WATCHDOG_PID not being set, in which case the interval applies
        // to this process.
        if (!c.pid.empty()) setenv("WATCHDOG_PID", c.pid.c_str(), 1);
        takeServiceManagerSettings();
        EXPECT_EQ(watchdogInterval().count(), c.expected);
        for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"})
            EXPECT_EQ(std::getenv(name), nullptr) << name << " stays for launched applications";
    }
}

TEST(JournalDatagramTest, FieldsAreLinesAndAValueWithALineBreakCarriesItsLength) {
    // The value's own '=' and its backslash go through unescaped; the first '=' of the line is the
    // one that ends the field name.
    EXPECT_EQ(journalDatagram({{"MESSAGE", "a=b \\x1B"}, {"PRIORITY", "6"}}),
              "MESSAGE=a=b \\x1B\nPRIORITY=6\n");
    // A value with a line break is written as name, newline, 64-bit little-endian length, value,
    // newline. Here that is 8 + 8 + 9 + 1 bytes, and "EMPTY=\n" adds 7, making 33. The size is
    // passed explicitly because the zero bytes would otherwise end the string early.
    EXPECT_EQ(journalDatagram({{"MESSAGE", "two\nlines"}, {"EMPTY", ""}}),
              std::string("MESSAGE\n\x09\0\0\0\0\0\0\0two\nlines\nEMPTY=\n", 33));
}

TEST_F(ServiceManagerTest, ARecordGoesToTheJournalSocketOrIsRefusedWhenThereIsNone) {
    const UniqueFd journal = bindNotifySocket(scratch + "/journal");
    ASSERT_TRUE(journal.valid()) << std::strerror(errno);
    const std::vector<JournalField> record{{"MESSAGE", "hello"}, {"TRELLIS_LEVEL", "30"}};
    // The native protocol also uses a Unix datagram socket, so the notify helper can play the
    // journal, and one record arrives as one datagram.
    EXPECT_TRUE(NativeJournal(scratch + "/journal").send(record));
    EXPECT_EQ(receive(journal), "MESSAGE=hello\nTRELLIS_LEVEL=30\n");
    for (const std::string& none : {scratch + "/absent", std::string("relative"), std::string()})
        EXPECT_FALSE(NativeJournal(none).send(record)) << none;
    setenv("TRELLIS_HOST_JOURNAL_SOCKET", "/tmp/test-journal", 1);
    EXPECT_EQ(journalSocketPath(), "/tmp/test-journal");
    // Unset here because TearDown doesn't clear this variable; the check below then sees the
    // default path.
    unsetenv("TRELLIS_HOST_JOURNAL_SOCKET");
    EXPECT_EQ(journalSocketPath(), "/run/systemd/journal/socket");
}

// Levels fall into bands, not exact matches: 29 is still debug (7), 30 is info (6), 45 shares
// warning (4) with 40, and 50 and 60 are both errors (3).
TEST(JournalPrefixTest, LevelsMapToSyslogPriorities) {
    const struct {
        int32_t level;
        const char* prefix;
    } cases[] = {{10, "<7>"}, {20, "<7>"}, {29, "<7>"}, {30, "<6>"}, {40, "<4>"},
                 {45, "<4>"}, {50, "<3>"}, {60, "<3>"}, {0, "<7>"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(journalPrefix(c.level), c.prefix) << c.level;
        // The digit inside the prefix is the priority, '4' - '0' = 4 for "<4>", so one table holds
        // both functions to the same mapping.
        EXPECT_EQ(syslogPriority(c.level), c.prefix[1] - '0') << c.level;
    }
}

}  // namespace
}  // namespace trellis
