// Feature-capability requests, end to end: the response document Trellis
// sends back to the asker.
#include <gtest/gtest.h>

#include "tests/support/trellis_session.h"

namespace trellis::test {
namespace {

// Request and response differ in more than their last word: vtsc. stands before vlxproduct in the
// one, app. after it in the other, so neither name can be made from the other by swapping the
// ending.
constexpr const char16_t* kRequest =
    u"kestrel.SuiteMessage.vtsc.vlxproduct.featureCapabilityRequest";
constexpr const char16_t* kResponse =
    u"kestrel.SuiteMessage.vlxproduct.app.featureCapabilityResponse";

class FeatureCapabilityTest : public TrellisSession {
protected:
    void SetUp() override { start(); }
};

TEST_F(FeatureCapabilityTest, AnswersEachFeatureWithItsStatus) {
    struct Case {
        const char16_t* request;
        const char16_t* response;
    };
    // The first two cases show that letter case is ignored when the feature is looked up, while
    // the answer repeats the asker's spelling. A shorter name and one with a trailing blank both
    // fail, so nothing is trimmed or matched by prefix. In the last case a&amp;b has to be escaped
    // again on the way out, and the id x shows that request-id is carried as text, not as a
    // number.
    const Case cases[] = {
        {u"<request><feature>missingfontwf</feature><request-id>42</request-id></request>",
         u"<response><type>featureCapabilityResponse</type><feature>missingfontwf</feature>"
         u"<status>success</status><request-id>42</request-id></response>"},
        {u"<request><feature>MissingFontWF</feature><request-id>7</request-id></request>",
         u"<response><type>featureCapabilityResponse</type><feature>MissingFontWF</feature>"
         u"<status>success</status><request-id>7</request-id></response>"},
        {u"<request><feature>missingfont</feature><request-id>8</request-id></request>",
         u"<response><type>featureCapabilityResponse</type><feature>missingfont</feature>"
         u"<status>failure</status><error id=\"Feature not implemented\"/><request-id>8</request-id></response>"},
        {u"<request><feature>missingfontwf </feature><request-id>9</request-id></request>",
         u"<response><type>featureCapabilityResponse</type><feature>missingfontwf </feature>"
         u"<status>failure</status><error id=\"Feature not implemented\"/><request-id>9</request-id></response>"},
        {u"<request><feature>a&amp;b</feature><request-id>x</request-id></request>",
         u"<response><type>featureCapabilityResponse</type><feature>a&amp;b</feature>"
         u"<status>failure</status><error id=\"Feature not implemented\"/><request-id>x</request-id></response>"},
    };
    for (const Case& c : cases) {
        clearRecords();
        EXPECT_EQ(deliver(kRequest, c.request, "vtsc.asker", "3.3"), 0);
        // The asker's id and version come back as the receiver of the answer. Comparing the whole
        // vector also fails on a second message.
        const std::vector<SentKestrelMessage> expected = {
            {kResponse, std::u16string(c.response), "vtsc.asker", "3.3", 0},
        };
        EXPECT_EQ(sentToKestrel(), expected);
    }
}

TEST_F(FeatureCapabilityTest, AnAbsentFieldIsLoggedAndAnsweredEmpty) {
    EXPECT_EQ(deliver(kRequest, u"<request><feature>missingfontwf</feature></request>"), 0);
    // One absent field costs one log line and nothing else: the feature is still looked up and
    // answered with success.
    EXPECT_EQ(host().services().logCount(u"\"/request/request-id\" field absent"), 1u)
        << host().services().describeLog();
    const auto sent = sentToKestrel();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(
        sent[0].payload,
        std::u16string(
            u"<response><type>featureCapabilityResponse</type><feature>missingfontwf</feature>"
            u"<status>success</status><request-id/></response>"));
}

TEST_F(FeatureCapabilityTest, ARequestThatIsNotXmlIsNotAnswered) {
    EXPECT_EQ(deliver(kRequest, u"feature=missingfontwf"), 0);
    EXPECT_EQ(deliver(kRequest, nullptr), 0);
    // Text that does not parse and a null payload take the same path, one record each, and both
    // still return 0.
    EXPECT_EQ(host().services().logCount(u"Failed to initialize feature capability xml!"), 2u);
    EXPECT_TRUE(sentToKestrel().empty());
}

TEST_F(FeatureCapabilityTest, TheAnswersDeliveryResultIsTheResult) {
    kestrel().setSendResult(3);
    // An empty request has neither field but is still answered, so the send happens and its result
    // 3 comes back through the callback.
    EXPECT_EQ(deliver(kRequest, u"<request/>"), 3);
}

}  // namespace
}  // namespace trellis::test
