// The allowances of refusal records on a clock the test sets: the first few
// refusals of a sender for a reason are written, the rest are counted, and
// the summary comes when the interval ends. A flood sent by real processes
// is in hostile_peer_test.cpp.
#include "kestrel/refusal_log.h"

#include <gtest/gtest.h>

#include "kestrel/kestrel_log.h"
#include "tests/support/recording_log.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using trellis::test::RecordingLog;
using Clock = RefusalLog::Clock;

class RefusalLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        RecordingLog::clear();
        log.set(&RecordingLog::function);
        refusals.setLimits(30s, 3);
    }
    void TearDown() override { log.set(nullptr); }

    // Admits `count` refusals at `at`; how many may write their records.
    int admitted(const std::string& sender, Refusal reason, int count, Clock::time_point at) {
        int written = 0;
        for (int i = 0; i < count; ++i) written += refusals.admit(sender, reason, at) ? 1 : 0;
        return written;
    }

    RefusalLog refusals;
    const Clock::time_point start = Clock::now();
};

TEST_F(RefusalLogTest, TheFirstFewAreWrittenAndTheSummaryComesWhenTheIntervalEnds) {
    EXPECT_EQ(admitted(":1.5", Refusal::ClaimNotOwned, 100, start), 3);
    refusals.countLeftOut(":1.5", Refusal::ClaimNotOwned, start + 1s);
    EXPECT_EQ(refusals.nextEnd(), std::optional<Clock::time_point>(start + 30s));
    refusals.writeEnded(start + 29s);
    EXPECT_EQ(RecordingLog::records().size(), 0u);
    refusals.writeEnded(start + 30s);
    ASSERT_EQ(RecordingLog::records().size(), 1u);
    EXPECT_EQ(RecordingLog::records()[0].text, u"98 more refusals from :1.5 suppressed");
    EXPECT_EQ(RecordingLog::records()[0].level, 40);
    EXPECT_EQ(refusals.nextEnd(), std::nullopt);
    // The next interval starts with the next refusal.
    EXPECT_EQ(admitted(":1.5", Refusal::ClaimNotOwned, 3, start + 40s), 3);
    refusals.writeEnded(start + 70s);
    EXPECT_EQ(RecordingLog::records().size(), 1u) << "nothing was left out";
}

TEST_F(RefusalLogTest, EachSenderHasAnAllowanceForEachReason) {
    EXPECT_EQ(admitted(":1.5", Refusal::ClaimNotOwned, 5, start), 3);
    EXPECT_EQ(admitted(":1.5", Refusal::ForgedOwner, 5, start), 3);
    EXPECT_EQ(admitted(":1.6", Refusal::ClaimNotOwned, 5, start), 3);
    refusals.writeEnded(start + 30s);
    EXPECT_EQ(RecordingLog::countContaining(u"2 more refusals from :1.5 suppressed"), 2u);
    EXPECT_EQ(RecordingLog::countContaining(u"2 more refusals from :1.6 suppressed"), 1u);
}

// A refusal after the end of an interval that was not summed up yet (the
// thread was busy) sums it up first.
TEST_F(RefusalLogTest, ALateRefusalSumsUpTheIntervalThatEnded) {
    EXPECT_EQ(admitted(":1.5", Refusal::OtherUser, 4, start), 3);
    EXPECT_EQ(admitted(":1.5", Refusal::OtherUser, 1, start + 31s), 1);
    EXPECT_EQ(RecordingLog::countContaining(u"1 more refusals from :1.5 suppressed"), 1u);
}

// However many senders a flood comes from, the allowances followed stay
// bounded: past them, the senders share one.
TEST_F(RefusalLogTest, SendersPastTheLimitShareOneAllowance) {
    for (std::size_t i = 0; i < RefusalLog::kMaxSources; ++i)
        EXPECT_EQ(admitted(":1." + std::to_string(i), Refusal::Malformed, 1, start), 1);
    EXPECT_EQ(admitted(":2.1", Refusal::Malformed, 2, start), 2);
    EXPECT_EQ(admitted(":2.2", Refusal::Malformed, 2, start), 1);
    refusals.writeAll();
    ASSERT_EQ(RecordingLog::records().size(), 1u);
    EXPECT_EQ(RecordingLog::records()[0].text, u"1 more refusals from other senders suppressed");
}

TEST_F(RefusalLogTest, AnIntervalOrBurstOfZeroWritesEveryRecord) {
    for (const auto& [interval, burst] : {std::pair<Clock::duration, unsigned>{0s, 3}, {30s, 0}}) {
        refusals.setLimits(interval, burst);
        EXPECT_EQ(admitted(":1.5", Refusal::NotRouter, 50, start), 50);
        EXPECT_EQ(refusals.nextEnd(), std::nullopt);
    }
    refusals.writeAll();
    EXPECT_EQ(RecordingLog::records().size(), 0u);
}

}  // namespace
}  // namespace kestrel
