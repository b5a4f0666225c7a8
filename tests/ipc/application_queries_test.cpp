// The six application queries, answered by processMessage through the
// messaging double.
#include <gtest/gtest.h>

#include "tests/support/trellis_session.h"

namespace trellis::test {
namespace {

// Sends application queries through processMessage, as a host would, and checks the answer's text,
// its release function and the calls that reached the messaging double. The fixture starts Trellis
// before each test; a test then sets what the double returns, asks, and reads the recorded calls
// back. The last test goes without the fixture and runs a host that has no messaging library.
class ApplicationQueriesTest : public TrellisSession {
protected:
    void SetUp() override { start(); }

    // The query's name travels as the message and its argument as xmlData, for a bare application
    // specifier as well as for the launch document.
    HostAnswer ask(const std::u16string& query, const std::u16string& xmlData) {
        HostCommand command;
        command.message = query;
        command.xmlData = xmlData;
        return host().processMessage(command);
    }

    std::vector<KestrelCall> callsOf(int32_t kind) { return kestrel().callsOf(kind); }
};

TEST_F(ApplicationQueriesTest, YesNoQueriesPassTheSpecifierInUtf8) {
    kestrel().setIsAppInstalled(1);
    kestrel().setIsAppRunning(0);
    EXPECT_EQ(ask(u"isAppInstalled", u"vtsc.\u00e9").text, u"1");
    EXPECT_EQ(ask(u"isAppRunning", u"vtsc.\u00e9").text, u"0");
    // An empty specifier is no error: it is passed on like any other, and the library decides. The
    // second recorded call below shows it.
    EXPECT_EQ(ask(u"isAppInstalled", u"").text, u"1");
    const auto installed = callsOf(KESTREL_DOUBLE_IS_APP_INSTALLED);
    ASSERT_EQ(installed.size(), 2u);
    // The one UTF-16 unit U+00E9 has become the two bytes C3 A9.
    EXPECT_EQ(installed[0].specifier, std::string("vtsc.\xc3\xa9"));
    EXPECT_EQ(installed[1].specifier, std::string(""));
    EXPECT_EQ(callsOf(KESTREL_DOUBLE_IS_APP_RUNNING).size(), 1u);
}

TEST_F(ApplicationQueriesTest, ANameInAnotherCaseIsNoQuery) {
    EXPECT_EQ(ask(u"isappinstalled", u"x").text, u"Success") << "routed instead";
    EXPECT_TRUE(callsOf(KESTREL_DOUBLE_IS_APP_INSTALLED).empty());
}

TEST_F(ApplicationQueriesTest, BothPathQueriesAnswerThePath) {
    kestrel().setAppPathLen(12);
    kestrel().setAppPath(KESTREL_DOUBLE_PATH_WRITE, u"/opt/app/bin");
    const HostAnswer length = ask(u"getAppPathLen", u"vtsc.app");
    const HostAnswer path = ask(u"getAppPath", u"vtsc.app");
    // The query named for the length answers with the path itself, the same text as getAppPath; a
    // host must not expect a number from it.
    EXPECT_EQ(length.text, u"/opt/app/bin");
    EXPECT_EQ(path.text, u"/opt/app/bin");
    EXPECT_TRUE(length.releaseStored) << "an allocated answer comes with its release function";
    EXPECT_TRUE(path.releaseStored);
    const auto calls = callsOf(KESTREL_DOUBLE_GET_APP_PATH);
    ASSERT_EQ(calls.size(), 2u);
    // The length of 12 that the library reported, and one more unit for the terminator.
    EXPECT_EQ(calls[0].capacity, 13);
}

TEST_F(ApplicationQueriesTest, PathAnswersTheLibraryCannotSpoil) {
    struct Case {
        int32_t length;
        int32_t mode;
        const char16_t* path;
        const char16_t* answer;
        bool pathAsked;
    };
    // A length of 0 or below ends the query before the path is asked for. A buffer the library
    // left unwritten reads as empty text. With length 3 the buffer holds 4 units, and the last is
    // kept for the terminator, so an unterminated "/abcdef" comes out as "/ab". A path shorter
    // than announced ends at its own terminator.
    const Case cases[] = {
        {0, KESTREL_DOUBLE_PATH_WRITE, u"/p", u"", false},
        {-4, KESTREL_DOUBLE_PATH_WRITE, u"/p", u"", false},
        {5, KESTREL_DOUBLE_PATH_LEAVE_UNWRITTEN, u"/p", u"", true},
        {3, KESTREL_DOUBLE_PATH_FILL_UNTERMINATED, u"/abcdef", u"/ab", true},
        {10, KESTREL_DOUBLE_PATH_WRITE, u"/short", u"/short", true},
    };
    for (const Case& c : cases) {
        // Forgets the calls of the case before, so that the count below belongs to this case
        // alone.
        kestrel().clearCalls();
        kestrel().setAppPathLen(c.length);
        kestrel().setAppPath(c.mode, c.path);
        EXPECT_EQ(ask(u"getAppPath", u"s").text, c.answer) << c.length << " " << c.mode;
        EXPECT_EQ(callsOf(KESTREL_DOUBLE_GET_APP_PATH).size(), c.pathAsked ? 1u : 0u);
    }
}

TEST_F(ApplicationQueriesTest, ALengthAboveTheLimitIsCappedThere) {
    kestrel().setAppPathLen(40000);
    kestrel().setAppPath(KESTREL_DOUBLE_PATH_FILL_UNTERMINATED, u"/x");
    const HostAnswer answer = ask(u"getAppPath", u"s");
    // The double fills the buffer with "#" after the path. The capacity stops at 32768 units, one
    // of them for the terminator, which leaves 32767: the 2 of "/x" and 32765 fillers.
    EXPECT_EQ(answer.text, u"/x" + std::u16string(32765, u'#'));
    const auto calls = callsOf(KESTREL_DOUBLE_GET_APP_PATH);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].capacity, 32768);
}

// Allocated answers are the host's to free through the release function
// stored with them (the sanitizer build's leak check shows each is freed);
// constant answers come with none.
TEST_F(ApplicationQueriesTest, OnlyAllocatedAnswersComeWithAReleaseFunction) {
    kestrel().setAppPathLen(2);
    kestrel().setAppPath(KESTREL_DOUBLE_PATH_WRITE, u"/p");
    kestrel().setProcessId(7);
    kestrel().setIsAppInstalled(1);
    struct Case {
        const char16_t* query;
        const char16_t* answer;
        bool released;
    };
    // The launchApp entry gets "s" for its document, which is not XML, so it answers the constant
    // empty text and launches nothing.
    const Case cases[] = {
        {u"getAppPathLen", u"/p", true}, {u"getAppPath", u"/p", true},
        {u"getProcessId", u"7", true},   {u"isAppInstalled", u"1", false},
        {u"isAppRunning", u"0", false},  {u"launchApp", u"", false},
    };
    for (const Case& c : cases) {
        const HostAnswer answer = ask(c.query, u"s");
        EXPECT_EQ(answer.text, c.answer) << printable(c.query);
        EXPECT_EQ(answer.releaseStored, c.released) << printable(c.query);
        EXPECT_FALSE(answer.slotUnwritten) << printable(c.query);
    }
    kestrel().setAppPathLen(-1);
    EXPECT_FALSE(ask(u"getAppPath", u"s").releaseStored) << "the empty text is a constant";
}

// Answers held at once stay readable until the host releases them; a host
// that gives no slot gets answers that Trellis keeps for it.
TEST_F(ApplicationQueriesTest, ProcessIdAnswersStayReadableUntilReleased) {
    // Calls the exported function itself, because the test has to hold several answers at a time
    // and to leave out the release slot.
    auto processMessage =
        reinterpret_cast<TrellisProcessMessageFn>(host().trellisSymbol("processMessage"));
    ASSERT_NE(processMessage, nullptr);
    HostCommand command;
    command.message = u"getProcessId";
    command.xmlData = u"s";
    const std::vector<std::u16string> expected = {u"-1", u"0", u"42", u"2147483647"};
    for (bool withSlot : {true, false}) {
        std::vector<std::pair<const char16_t*, HostReleaseFn>> answers;
        // All four answers are collected before the first is read. If they shared one buffer, each
        // would read as the last, 2147483647, the largest 32-bit value.
        for (int32_t id : {-1, 0, 42, 2147483647}) {
            kestrel().setProcessId(id);
            // Lives for one turn of the loop, so an answer that pointed into the command's block
            // would dangle by the time it is read.
            ArgsBlock block(command);
            HostReleaseFn release = nullptr;
            // emplace_back takes release by reference and builds the pair after processMessage has
            // returned, so the pair holds the function that the call stored, not the earlier
            // nullptr.
            answers.emplace_back(processMessage(&block.block(), withSlot ? &release : nullptr),
                                 release);
            EXPECT_EQ(release != nullptr, withSlot);
        }
        ASSERT_EQ(answers.size(), expected.size());
        for (std::size_t i = 0; i < answers.size(); ++i) {
            EXPECT_EQ(std::u16string(answers[i].first), expected[i]) << withSlot;
        }
        // Released after all have been read. Answers given without a slot have no release function
        // here and stay with Trellis.
        for (const auto& [answer, release] : answers) {
            if (release != nullptr) release(answer);
        }
    }
}

TEST_F(ApplicationQueriesTest, LaunchReadsItsDocument) {
    kestrel().setLaunchApp(1);
    struct Case {
        const char16_t* document;
        const char16_t* answer;
        bool launched;
        const char* specifier;
        uint8_t focus;
        const char* commandLine;
    };
    // Just "1" sets the focus; "true" counts as 0. Missing elements become empty strings and the
    // launch still goes ahead, even for an empty document element. Plain text is no document: the
    // answer is empty, and the library is not called.
    const Case cases[] = {
        {u"<xmlData><specifier>vtsc.a</specifier><focus>1</focus><cmdLine>-x y</cmdLine></xmlData>",
         u"1", true, "vtsc.a", 1, "-x y"},
        {u"<xmlData><specifier>vtsc.a</specifier><focus>true</focus></xmlData>", u"1", true,
         "vtsc.a", 0, ""},
        {u"<xmlData/>", u"1", true, "", 0, ""},
        {u"vtsc.a", u"", false, nullptr, 0, nullptr},
    };
    for (const Case& c : cases) {
        kestrel().clearCalls();
        EXPECT_EQ(ask(u"launchApp", c.document).text, c.answer) << printable(c.document);
        const auto calls = callsOf(KESTREL_DOUBLE_LAUNCH_APP);
        ASSERT_EQ(calls.size(), c.launched ? 1u : 0u);
        // Has to come before the comparisons: the case that launches nothing has null pointers for
        // its expected strings, and a std::string cannot be made from one.
        if (!c.launched) continue;
        EXPECT_EQ(calls[0].specifier, std::string(c.specifier));
        // The focus argument is passed even when the document has no focus element.
        EXPECT_TRUE(calls[0].focusGiven);
        EXPECT_EQ(calls[0].focus, c.focus);
        EXPECT_EQ(calls[0].commandLine, std::string(c.commandLine));
    }
    kestrel().setLaunchApp(0);
    EXPECT_EQ(ask(u"launchApp", u"<xmlData><specifier>b</specifier></xmlData>").text, u"0");
}

TEST(ApplicationQueriesWithoutMessagingLibrary, EveryQueryAnswersTheEmptyText) {
    TestHostOptions options;
    options.kestrel = KestrelVariant::None;
    TestHost host(options);
    ASSERT_TRUE(host.ready()) << host.setupError();
    // Starting up succeeds without the messaging library; its absence shows in the answers below,
    // which are empty and not "0" or "-1", so a host can tell "unknown" from "no".
    EXPECT_EQ(host.initialize(startupXml()), 1);
    for (const char16_t* query : {u"getAppPathLen", u"getAppPath", u"launchApp", u"isAppInstalled",
                                  u"isAppRunning", u"getProcessId"}) {
        HostCommand command;
        command.message = query;
        EXPECT_EQ(host.processMessage(command).text, u"") << printable(query);
    }
}

}  // namespace
}  // namespace trellis::test
