// A host whose send function answers oddly, end to end through the loaded
// library: a null answer, with or without a release function, an empty one,
// and a huge one. Whatever the host answers, Trellis copies what it needs,
// releases every text answer handed to it with a release function exactly
// once (a null answer is the empty text, with nothing to release), and goes
// on answering and routing from both sides.
#include <gtest/gtest.h>

#include "tests/support/trellis_session.h"

namespace trellis::test {
namespace {

class HostFaultsTest : public TrellisSession {
protected:
    void SetUp() override {
        start();
        ASSERT_EQ(registerApplet({u"a.one"}), u"Success");
        clearRecords();
    }
};

TEST_F(HostFaultsTest, NullEmptyAndHugeAnswersOfTheHostChangeNothing) {
    struct Case {
        const char* what;
        HostReply reply;
    };
    const Case cases[] = {
        {"null without a release function", {std::nullopt, false}},
        {"null with a release function", {std::nullopt, true}},
        {"empty", {std::u16string(), true}},
        {"huge", {std::u16string(std::size_t{1} << 23, u'x'), true}},
        {"huge without a release function", {std::u16string(std::size_t{1} << 22, u'y'), false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().services().setDefaultReply(c.reply);
        clearRecords();
        const uint64_t releasesBefore = host().services().releaseCalls();
        const std::size_t unreleasedBefore = host().services().unreleasedAnswers();
        // A null answer is the empty text and has nothing to release.
        const bool releasable = c.reply.withRelease && c.reply.text.has_value();

        EXPECT_EQ(send(u"a.one", u"<from-host/>"), u"Success");
        EXPECT_EQ(deliver(u"kestrel.SuiteMessage.a.one", u"<from-library/>"), 0);
        const auto commands = sentToHost();
        ASSERT_EQ(commands.size(), 2u);
        EXPECT_EQ(commands[0].xmlData, u"<from-host/>");
        EXPECT_EQ(commands[1].xmlData, u"<from-library/>");
        EXPECT_EQ(host().services().releaseCalls() - releasesBefore, releasable ? 2u : 0u);
        if (c.reply.text) {
            EXPECT_EQ(host().services().unreleasedAnswers(), unreleasedBefore);
        }
        EXPECT_EQ(host().services().strayReleases(), 0u);
        EXPECT_EQ(send(u"isAppInstalled", u"vtsc.peer"), u"0") << "queries go on";
    }
}

}  // namespace
}  // namespace trellis::test
