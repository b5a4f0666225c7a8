// Senders on several threads while the library's thread delivers and sends
// from the callback: every message arrives, each thread's in its order, and
// closing while they send still joins and releases the name. Labelled
// "concurrency": CI runs it under ThreadSanitizer.
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/send_result.h"
#include "tests/kestrel/kestrel_peer_fixture.h"

namespace kestrel::test {
namespace {

// Drives the library from several threads at once against a listener process that receives and
// sends. In the first test four threads send numbered payloads while the callback answers each
// inbound message, and the listener's output is then parsed to check that nothing was lost or
// reordered within a thread. In the second the connection is closed while threads are still
// sending. The counters are atomic because the sending threads, the callback and the test share
// them.
constexpr int kThreads = 4;
constexpr int kEach = 250;
constexpr int kInbound = 1000;

std::u16string payloadOf(int thread, int n) {
    const std::string text = "t" + std::to_string(thread) + "-n" + std::to_string(n);
    return std::u16string(text.begin(), text.end());
}

// The n of every "t<thread>-n<n>" payload the listener printed, by thread.
std::map<int, std::vector<int>> sequencesIn(const std::string& output) {
    // Reads payload="t2-n17" as thread 2, number 17: the key ends after the t, and stoi stops at
    // the closing quote. Echoes are sent with a null payload, so they should add no entry.
    std::map<int, std::vector<int>> sequences;
    const std::string key = "payload=\"t";
    for (std::size_t at = output.find(key); at != std::string::npos;
         at = output.find(key, at + 1)) {
        const std::size_t start = at + key.size();
        const std::size_t dash = output.find("-n", start);
        if (dash == std::string::npos) break;
        sequences[std::stoi(output.substr(start, dash - start))].push_back(
            std::stoi(output.substr(dash + 2)));
    }
    return sequences;
}

TEST_F(KestrelPeerTest, SendersOnSeveralThreadsWhileTheLibraryDelivers) {
    ASSERT_EQ(join("vtsc.test.self"), 0);
    std::atomic<int> echoFailures{0};
    // Set before the listener is told to send; a message delivered earlier would go without its
    // echo and leave the count below 1000.
    Inbox::setReaction([&](const KestrelMessage&) {
        if (send(u"kestrel.SuiteMessage.t.echo", nullptr, "vtsc.test.peer") != kSent)
            ++echoFailures;
    });
    auto& peer = listener("vtsc.test.peer", {"--commands"});
    peer.writeInput("send --to vtsc.test.self --repeat " + std::to_string(kInbound) + " t.in\n");
    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([t, &failures] {
            for (int n = 0; n < kEach; ++n) {
                const std::u16string payload = payloadOf(t, n);
                if (send(u"kestrel.SuiteMessage.t.out", payload.c_str(), "vtsc.test.peer") != kSent)
                    ++failures;
            }
        });
    }
    for (std::thread& sender : senders) sender.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(Inbox::waitFor(kInbound, 30s)) << Inbox::count();
    // Waits for all 4 * 250 = 1000 lines before the output is parsed, so a sequence is not judged
    // while messages are still arriving.
    EXPECT_TRUE(peer.waitForOutput("name=\"kestrel.SuiteMessage.t.out\"", 30s, kThreads * kEach));
    EXPECT_TRUE(peer.waitForOutput("name=\"kestrel.SuiteMessage.t.echo\"", 30s, kInbound));
    EXPECT_EQ(echoFailures.load(), 0);
    const auto sequences = sequencesIn(peer.output());
    ASSERT_EQ(sequences.size(), static_cast<std::size_t>(kThreads));
    for (const auto& [thread, numbers] : sequences) {
        SCOPED_TRACE("thread " + std::to_string(thread));
        ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kEach));
        // The number at position n must be n, which rules out loss, duplicates and reordering
        // within a thread. Order between threads is left open.
        for (int n = 0; n < kEach; ++n) EXPECT_EQ(numbers[static_cast<std::size_t>(n)], n);
    }
}

TEST_F(KestrelPeerTest, CloseWhileThreadsSendJoinsAndReleasesTheName) {
    ASSERT_EQ(join("vtsc.test.self"), 0);
    auto& peer = listener("vtsc.test.peer", {"--commands"});
    peer.writeInput("send --to vtsc.test.self --repeat 3000 t.in\n");
    // Twenty of the 3000 messages are enough to show that deliveries are under way, so the close
    // falls in the middle of them.
    ASSERT_TRUE(Inbox::waitFor(20, 10s));
    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&] {
            while (!done.load()) {
                const int32_t result =
                    send(u"kestrel.SuiteMessage.t.out", u"<x/>", "vtsc.test.peer");
                // Once the connection closes, kNotConnected is the proper answer; a result other
                // than these two counts as a failure.
                if (result != kSent && result != kNotConnected) ++unexpected;
            }
        });
    }
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    closeKestrel();
    // The senders run until done is set below, so the close must finish while they keep calling.
    // Expectations are used here because a fatal assertion would return with unjoined threads, and
    // destroying those ends the process.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(send(u"kestrel.SuiteMessage.t.out", u"<x/>", "vtsc.test.peer"), kNotConnected);
    done.store(true);
    for (std::thread& sender : senders) sender.join();
    EXPECT_EQ(unexpected.load(), 0);
    // The listener still runs, so this shows that the name itself was released and not that the
    // bus went away.
    EXPECT_EQ(isAppRunning("vtsc.test.self"), 0);
}

}  // namespace
}  // namespace kestrel::test
