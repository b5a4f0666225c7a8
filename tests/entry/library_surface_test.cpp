// libTrellis.so as a host sees it before a successful initialize and after
// finalize, for any build of Trellis: only the three entry points are
// exported, processMessage checks its block before anything else, and
// initialize refuses missing arguments and logs once given a log function.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_command.h"
#include "tests/support/startup_document.h"
#include "tests/support/test_host.h"

// Drives the loaded library through a TestHost, and inspects the library file itself with nm run
// as a child process. Symbol names travel from nm's standard output through outputOf into the sets
// that definedSymbols builds, which the export test compares and looks up. The other tests call
// the entry points in the order a host might get wrong: processMessage before initialize,
// initialize with a missing argument, finalize after a failed start. They judge the result by the
// answer text, the release slot and what the host services recorded.
extern char** environ;

namespace trellis::test {
namespace {

// The kernel's thread id, widened so that it compares directly with the threadId of a log line.
uint64_t thisThread() { return static_cast<uint64_t>(gettid()); }

// The standard output of a program run without a shell; empty when it could
// not run or failed.
std::string outputOf(const std::vector<std::string>& command) {
    int pipeEnds[2];
    // Close-on-exec keeps both pipe ends out of the child; only the copy made on its standard
    // output survives the exec.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    // The pointers borrow the strings of `command`, which outlives the spawn; the cast only
    // satisfies the char* signature.
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent's write end has to be closed before the read loop: while it stays open, read
    // never reports end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    std::string output;
    char chunk[4096];
    ssize_t got = 0;
    // Drain the pipe before waiting. A child with more output than the pipe holds blocks in write,
    // and a parent already in waitpid would wait for ever.
    while (spawned == 0 && (got = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0) {
        output.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(child, &status, 0) != child) return {};
    // Output of a child that exited non-zero or died by a signal is dropped, so a partial symbol
    // list is never taken for a whole one.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? output : std::string();
}

// Names of the defined symbols nm lists (posix format: name first).
std::set<std::string> definedSymbols(const std::string& file, bool dynamicOnly) {
    std::vector<std::string> command = {"nm", "--defined-only", "--format=posix"};
    if (dynamicOnly) command.push_back("--dynamic");
    command.push_back(file);
    std::set<std::string> names;
    // If nm cannot run, the set stays empty, which fails both the comparison of exports and the
    // count of internal names.
    std::istringstream lines(outputOf(command));
    std::string line;
    while (std::getline(lines, line)) names.insert(line.substr(0, line.find(' ')));
    return names;
}

class TrellisLibraryTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running on a host that is not ready.
    void SetUp() override { ASSERT_TRUE(host.ready()) << host.setupError(); }

    TestHost host;
};

TEST_F(TrellisLibraryTest, ExportsOnlyTheThreeEntryPoints) {
    const std::set<std::string> exported = definedSymbols(host.trellisPath(), true);
    // Equality of sets catches an extra export as well as a missing one.
    EXPECT_EQ(exported, (std::set<std::string>{"finalize", "initialize", "processMessage"}));

    // Trellis's own functions are in the static symbol table but not reachable.
    std::size_t internal = 0;
    for (const std::string& name : definedSymbols(host.trellisPath(), false)) {
        // Mangled names spell out their namespace, so a substring search finds them. The entry
        // points, such as processMessage, contain neither spelling and are skipped.
        if (name.find("trellis") == std::string::npos &&
            name.find("Trellis") == std::string::npos) {
            continue;
        }
        ++internal;
        EXPECT_EQ(host.trellisSymbol(name.c_str()), nullptr) << name;
    }
    // Without this, a stripped library would pass with the loop having checked nothing.
    EXPECT_GT(internal, 0u) << "no internal names to check: is the library stripped?";
}

TEST_F(TrellisLibraryTest, ProcessMessageChecksTheBlockBeforeAnythingElse) {
    HostCommand valid;
    valid.targetType = u"Applet";
    valid.message = u"VTSC.Test.Message";
    valid.xmlData = u"<payload/>";
    const struct {
        const char* name;
        int version;
        int nullText;  // index of the text pointer to null, -1 none, 9 requestID
        std::u16string xmlData;
        const char16_t* expected;
    } cases[] = {
        {"valid", 3, -1, u"<payload/>", u"Undefined"},
        {"empty xmlData", 3, -1, u"", u"Undefined"},
        {"version 1", 1, -1, u"<payload/>", u"Undefined"},
        {"version 2 without requestID", 2, 9, u"<payload/>", u"Undefined"},
        {"null targetType", 3, 0, u"<payload/>", u"InvalidArguments"},
        {"null targetID", 3, 1, u"<payload/>", u"InvalidArguments"},
        {"null targetVersion", 3, 2, u"<payload/>", u"InvalidArguments"},
        {"null targetInstanceID", 3, 3, u"<payload/>", u"InvalidArguments"},
        {"null sourceID", 3, 4, u"<payload/>", u"InvalidArguments"},
        {"null sourceVersion", 3, 5, u"<payload/>", u"InvalidArguments"},
        {"null sourceInstanceID", 3, 6, u"<payload/>", u"InvalidArguments"},
        {"null message", 3, 7, u"<payload/>", u"InvalidArguments"},
        {"null xmlData", 1, 8, u"<payload/>", u"InvalidArguments"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostCommand command = valid;
        command.version = c.version;
        command.xmlData = c.xmlData;
        ArgsBlock block(command);
        CommandArgs& args = block.block();
        // Index 7, for example, nulls the message pointer alone. The block is built anew for each
        // case, so no null carries over to the next.
        if (c.nullText >= 0) *textPointers(args)[static_cast<std::size_t>(c.nullText)] = nullptr;
        // The answer must be the same whether or not the caller passes a slot for the release
        // function.
        for (const bool withSlot : {true, false}) {
            const HostAnswer answer = host.processRaw(&args, withSlot);
            EXPECT_EQ(answer.text, c.expected);
            EXPECT_FALSE(answer.isNull);
            EXPECT_FALSE(answer.releaseStored);
            EXPECT_FALSE(answer.slotUnwritten) << "the slot must be set to null";
        }
    }
    for (const bool withSlot : {true, false}) {
        const HostAnswer answer = host.processRaw(nullptr, withSlot);
        EXPECT_EQ(answer.text, u"InvalidArguments");
        EXPECT_FALSE(answer.slotUnwritten);
    }
    // The refused blocks above leave nothing behind: a valid one is still answered as before
    // initialize.
    EXPECT_EQ(host.processMessage(valid).text, u"Undefined");
    EXPECT_TRUE(host.services().logLines().empty()) << "no log function before initialize";

    // Once initialized, a block with a null text is refused just the same,
    // before anything reaches the messaging library.
    ASSERT_EQ(host.initialize(startupXml()), 0);
    // Drops the calls made during initialize, so that the check after the loop sees only what the
    // refused blocks caused.
    host.kestrel().clearCalls();
    for (int text = 0; text < 9; ++text) {
        ArgsBlock block(valid);
        *textPointers(block.block())[static_cast<std::size_t>(text)] = nullptr;
        EXPECT_EQ(host.processRaw(&block.block()).text, u"InvalidArguments") << text;
    }
    EXPECT_TRUE(host.kestrel().calls().empty());
    EXPECT_EQ(host.finalize(), 0);
}

TEST_F(TrellisLibraryTest, InitializeRefusesMissingArguments) {
    InitializationStructure services = host.services().structure(true);
    // One argument is missing at a time while the other is usable, so each refusal has a single
    // cause.
    EXPECT_EQ(host.initializeRaw(startupXml().c_str(), nullptr), 1);
    EXPECT_EQ(host.initializeRaw(nullptr, &services), 1);
    EXPECT_TRUE(host.services().sent().empty());
    EXPECT_EQ(host.services().unexpectedEntryCalls(), 0u);
}

TEST(TrellisLibraryLog, LogsThroughTheHostsLogFunctionOnceGivenIt) {
    // Without a messaging library initialize fails in every build of Trellis.
    TestHost host({KestrelVariant::None});
    ASSERT_TRUE(host.ready()) << host.setupError();
    // This start fails, yet the log function stays in use: the records checked further down arrive
    // after it.
    EXPECT_EQ(host.initialize(startupXml()), 1);
    const std::vector<HostLogLine> failure = host.services().logLines();
    ASSERT_FALSE(failure.empty());
    EXPECT_EQ(failure.back().record.level, TRELLIS_LOG_ERROR) << host.services().describeLog();
    EXPECT_EQ(failure.back().record.source, u"Trellis");

    // Leaves processMessage's own record as the first line.
    host.services().clearLog();
    HostCommand command;
    command.message = u"VTSC.Test.Message";
    // The accented letter shows that text outside ASCII reaches the log function unchanged.
    command.xmlData = u"<p>\u00E9</p>";
    host.processMessage(command);
    const std::vector<HostLogLine> lines = host.services().logLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().line(),
              u"10 Trellis/TrellisExternal: Message received from Core = <p>\u00E9</p>");
    EXPECT_EQ(lines.front().record.extra1, u"");
    EXPECT_EQ(lines.front().record.extra2, u"");
    // The record is made on the thread that called processMessage, not on a logging thread.
    EXPECT_EQ(lines.front().threadId, thisThread());

    // finalize succeeds and logs its record even though initialize failed.
    EXPECT_EQ(host.finalize(), 0);
    EXPECT_EQ(host.services().logCount(u"Applet finalized!"), 1u) << host.services().describeLog();
    EXPECT_EQ(host.processMessage(command).text, u"Undefined");
    EXPECT_EQ(host.services().unexpectedEntryCalls(), 0u);
}

}  // namespace
}  // namespace trellis::test
