// The application queries of libKestrelWrapper.so through its entry points:
// installation and path from desktop entries in a scratch folder, and
// launchApp starting a real program or asking a running one to come forward.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/kestrel/kestrel_peer_fixture.h"

namespace kestrel::test {
namespace {

// Runs the library's application queries and launches against a scratch folder that holds the only
// desktop entries it should find. SetUp writes a shell script and a desktop entry that names it;
// the script writes its arguments to the file named by LAUNCH_RECORD, so that file's existence
// shows a launch and its lines show how the command line was split. The focus tests also run a
// listener process as the running instance and read the request from its output. The record is not
// cleared between launches, so a test must check that nothing was launched before it makes a
// launch that succeeds.
class AppQueriesTest : public KestrelPeerTest {
protected:
    void SetUp() override {
        KestrelPeerTest::SetUp();
        root = trellis::test::makeScratchFolder("kestrel-apps-");
        ASSERT_FALSE(root.empty());
        std::filesystem::create_directories(root + "/data/applications");
        // Both variables are needed: the first leads the lookup to the scratch entries, and the
        // second names a folder that is never created, so entries installed on the machine cannot
        // change a result.
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root + "/none").c_str(), 1);
        record = root + "/launched";
        setenv("LAUNCH_RECORD", record.c_str(), 1);
        // A program whose folder name is not ASCII: its path is longer in
        // bytes than in UTF-16 units.
        program = root + "/b\xc3\xafn/viewer";
        std::filesystem::create_directories(root + "/b\xc3\xafn");
        // The script writes to a temporary name and then renames it within the same folder. The
        // rename is atomic, so a test that polls for the record never reads a half-written
        // argument list.
        std::ofstream(program)
            << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$LAUNCH_RECORD.tmp\"\n"
               "mv \"$LAUNCH_RECORD.tmp\" \"$LAUNCH_RECORD\"\n";
        chmod(program.c_str(), 0755);
        // The id is tied to the program by the X-Kestrel-AppID key alone; the entry's file name
        // does not contain it. The quotes keep the path one word, and %U must vanish at launch,
        // since the tests expect no argument in its place.
        std::ofstream(root + "/data/applications/viewer.desktop")
            << "[Desktop Entry]\nType=Application\nName=Viewer\nExec=\"" << program
            << "\" --from-entry %U\nX-Kestrel-AppID=vtsc.test.app\n";
    }
    void TearDown() override {
        KestrelPeerTest::TearDown();
        trellis::test::removeFolderTree(root);
    }

    // The launched program's arguments, once it has written them.
    std::optional<std::vector<std::string>> launchedArguments(
        std::chrono::milliseconds timeout = 5s) {
        // A program started without arguments still leaves an empty record, which gives an empty
        // vector, so nullopt means only that no record appeared in time.
        if (!eventually([&] { return std::filesystem::exists(record); }, timeout))
            return std::nullopt;
        std::ifstream in(record);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::string root, record, program;
};

TEST_F(AppQueriesTest, InstallationAndPathComeFromTheDesktopEntry) {
    // Widening byte by byte is right only for ASCII, which the scratch root is taken to be. The
    // folder's own letter is therefore spelled as one UTF-16 unit here, against two bytes on disk.
    const std::u16string expected =
        u"" + std::u16string(root.begin(), root.end()) + u"/b\u00efn/viewer";
    EXPECT_EQ(isAppInstalled("vtsc.test.app"), 1);
    // The length counts UTF-16 units without the terminator, which is why the buffer below is one
    // unit longer. A count in bytes would be one too high.
    ASSERT_EQ(getAppPathLen("vtsc.test.app"), static_cast<int32_t>(expected.size()));
    std::u16string buffer(expected.size() + 1, u'#');
    int32_t capacity = static_cast<int32_t>(buffer.size());
    getAppPath("vtsc.test.app", buffer.data(), &capacity);
    EXPECT_EQ(std::u16string(buffer.c_str()), expected);

    std::u16string small(8, u'#');
    // The capacity includes the terminator: 5 units hold four characters and a null. The remaining
    // three of the eight '#' show that nothing is written past the capacity.
    capacity = 5;
    getAppPath("vtsc.test.app", small.data(), &capacity);
    EXPECT_EQ(small, expected.substr(0, 4) + u'\0' + u"###");
    // With no room even for a terminator, nothing may be written; a stray null would replace the
    // first character.
    capacity = 0;
    getAppPath("vtsc.test.app", small.data(), &capacity);
    EXPECT_EQ(small[0], expected[0]);  // untouched
    // A null buffer or a null capacity only has to be survived; no result is checked.
    getAppPath("vtsc.test.app", nullptr, &capacity);
    getAppPath("vtsc.test.app", small.data(), nullptr);

    // The last id differs from the installed one only in case, so ids must match exactly.
    for (const char* absent : {"vtsc.test.other", "", "VTSC.TEST.APP"}) {
        SCOPED_TRACE(absent);
        EXPECT_EQ(isAppInstalled(absent), 0);
        EXPECT_EQ(getAppPathLen(absent), 0);
    }
    EXPECT_EQ(isAppInstalled(nullptr), 0);
    EXPECT_EQ(getAppPathLen(nullptr), 0);
}

TEST_F(AppQueriesTest, LaunchSplitsTheCommandLineWithoutAShell) {
    uint8_t focus = 0;
    // A shell would expand $HOME, end the command at the semicolon and run id. Here only quotes
    // and backslashes have meaning: the adjacent quoted pieces join into one word, its, and the
    // escaped star becomes a plain star.
    ASSERT_EQ(launchApp("vtsc.test.app", &focus, "\"two words\" 'it''s' $HOME;rm `id` \\*"), 1);
    const auto arguments = launchedArguments();
    ASSERT_TRUE(arguments.has_value());
    EXPECT_EQ(*arguments, (std::vector<std::string>{"--from-entry", "two words", "its", "$HOME;rm",
                                                    "`id`", "*"}));
}

TEST_F(AppQueriesTest, LaunchRefusesWhatItCannotRun) {
    uint8_t focus = 0;
    EXPECT_EQ(launchApp("vtsc.test.app", &focus, "'unterminated"), 0);
    EXPECT_EQ(launchApp("vtsc.test.other", &focus, ""), 0);
    EXPECT_EQ(launchApp(nullptr, &focus, ""), 0);
    // Leaves a wrongly started program time to write its record, since absence right after the
    // call would prove nothing.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_EQ(launchApp("vtsc.test.app", nullptr, nullptr), 1);  // no focus flag, no command line
    EXPECT_EQ(launchedArguments(), std::optional<std::vector<std::string>>({"--from-entry"}));
}

// A host may ignore signals (trellis-host ignores SIGPIPE); what it launches
// starts with every signal at its default, as from a desktop's launcher.
TEST_F(AppQueriesTest, ALaunchedProgramDoesNotInheritIgnoredSignals) {
    const std::string probe = root + "/signal-probe";
    std::ofstream(probe)
        << "#!/bin/sh\ngrep '^SigIgn:' /proc/self/status > \"$LAUNCH_RECORD.tmp\"\n"
           "mv \"$LAUNCH_RECORD.tmp\" \"$LAUNCH_RECORD\"\n";
    chmod(probe.c_str(), 0755);
    std::ofstream(root + "/data/applications/probe.desktop")
        << "[Desktop Entry]\nType=Application\nName=Probe\nExec=" << probe
        << "\nX-Kestrel-AppID=vtsc.test.probe\n";
    // Ignored signals survive fork and exec, while handlers do not, so ignoring is the state that
    // could leak into the launched program.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction oldPipe {
    }, oldHangup{};
    sigaction(SIGPIPE, &ignore, &oldPipe);
    sigaction(SIGHUP, &ignore, &oldHangup);
    uint8_t focus = 0;
    const int32_t launched = launchApp("vtsc.test.probe", &focus, "");
    // The old actions come back before the first assertion, which could otherwise leave the test
    // with both signals still ignored for those that follow.
    sigaction(SIGPIPE, &oldPipe, nullptr);
    sigaction(SIGHUP, &oldHangup, nullptr);
    ASSERT_EQ(launched, 1);
    // Each signal n is bit n-1 of the mask: an inherited SIGHUP (1) and SIGPIPE (13) would read
    // 0000000000001001.
    EXPECT_EQ(launchedArguments(),
              std::optional<std::vector<std::string>>({"SigIgn:\t0000000000000000"}));
}

TEST_F(AppQueriesTest, FocusAsksARunningInstanceToComeForward) {
    ASSERT_EQ(join("vtsc.test.self"), 0);
    auto& running = listener("vtsc.test.app");
    uint8_t focus = 1;
    ASSERT_EQ(launchApp("vtsc.test.app", &focus, "--page 3"), 1);
    // The command line travels whole as the payload; unlike at a launch, it is not split into
    // words.
    EXPECT_TRUE(running.waitForOutput(
        "received name=\"kestrel.Activate\" from=\"vtsc.test.self\" version=\"\" skipServiceForward=1 payload=\"--page 3\"",
        5s))
        << running.output();
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(std::filesystem::exists(record)) << "no second instance";

    running.stop();
    // The name must be gone from the bus first, or the next launch could still find an instance to
    // focus.
    ASSERT_TRUE(eventually([] { return isAppRunning("vtsc.test.app") == 0; }));
    ASSERT_EQ(launchApp("vtsc.test.app", &focus, "--page 4"), 1);  // nobody to focus: start one
    EXPECT_EQ(launchedArguments(),
              std::optional<std::vector<std::string>>({"--from-entry", "--page", "4"}));
}

// From a process that has not joined, the request leaves on a connection of
// its own, which stays until the instance has checked it and answered.
TEST_F(AppQueriesTest, FocusFromAProcessThatHasNotJoinedReachesTheRunningInstance) {
    auto& running = listener("vtsc.test.app");
    uint8_t focus = 1;
    ASSERT_EQ(launchApp("vtsc.test.app", &focus, "--page 5"), 1);
    EXPECT_TRUE(running.waitForOutput(
        "received name=\"kestrel.Activate\" from=\"\" version=\"\" skipServiceForward=1 payload=\"--page 5\"",
        5s))
        << running.output() << running.errors();
    // Looked for separately, because a refusal would be reported among the listener's errors and
    // not in the line awaited above.
    EXPECT_EQ(running.errors().find("Refused"), std::string::npos) << running.errors();
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(std::filesystem::exists(record)) << "no second instance";
}

}  // namespace
}  // namespace kestrel::test
