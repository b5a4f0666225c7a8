// trellis_soak: a long run of mixed traffic through the real libTrellis.so and
// the messaging-library double, as a host process lives with it: the host
// thread sends commands and queries with registration churn while the
// double's own thread delivers messages from external applications, both at
// once. It checks that every answer and delivery came back, that no route
// was lost, that every answer the host handed out was released, and that
// the heap stays flat after warm-up; it prints the memory figures.
//
//   trellis_soak [--messages N] [--own-log]
//
// N messages in all (default 1000000), half from each side. --own-log starts
// Trellis without a host log function, so that it writes its own log file
// (in the run's temporary folder). Exit status 0 when every check held.
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/soak/soak_traffic.h"
#include "tests/support/startup_document.h"
#include "tests/support/test_host.h"
#include "util/wide_format.h"

namespace {

using trellis::soak::KestrelTraffic;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Drives the library from two threads at once and judges the run by counters. main sets up the
// double, initializes Trellis with the callbacks of soakServices, registers the two keepers,
// starts the double's delivery thread and then sends the host's commands from its own loop. The
// callbacks only count into soakHost, which both threads share. Once the deliveries have drained,
// main compares those counters with totals worked out from the traffic, and the heap with a sample
// taken after warm-up. The keepers must be registered before any traffic starts, or the expected
// totals would not be met.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Heap growth after warm-up that still counts as flat: room for the
// allocator's own bookkeeping, not for anything that grows per message.
constexpr long long kHeapSlackBytes = 1 << 20;
// Also the sampling interval, since memory is measured only just after the records were cleared.
constexpr uint64_t kRecordsClearedEvery = 1024;
// Enough for a warm-up sample and a tenth of the run after it.
constexpr uint64_t kMinimumMessages = 40 * kRecordsClearedEvery;

struct Options {
    uint64_t messages = 1000000;
    bool ownLog = false;
};

// False makes main exit with status 2. A value that does not start with a number parses as 0 and
// falls under the minimum of 40 * 1024 = 40960; a --messages without a value after it ends in the
// usage text.
bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--messages") == 0 && i + 1 < argc) {
            options.messages = std::strtoull(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--own-log") == 0) {
            options.ownLog = true;
        } else {
            std::fprintf(stderr, "usage: %s [--messages N] [--own-log]\n", argv[0]);
            return false;
        }
    }
    return options.messages >= kMinimumMessages;
}

// The host's services for the run: thread-safe counters only, so that the
// host itself keeps nothing per message.
struct SoakHost {
    // Every call of sendToHost counts here, even one it refuses, and main requires releases to
    // reach the same number.
    std::atomic<uint64_t> sends{0};
    std::atomic<uint64_t> releases{0};
    std::atomic<uint64_t> strayReleases{0};
    std::atomic<uint64_t> nullTexts{0};
    // Keeper messages are counted apart by origin, because the one from the delivery side has an
    // exact expected total and the one from the host side is used for a before-and-after check.
    std::atomic<uint64_t> keeperFromHost{0};
    std::atomic<uint64_t> keeperFromKestrel{0};
    std::atomic<uint64_t> logRecords{0};
};

SoakHost soakHost;
// A static array, so its address identifies the answer: releaseAnswer compares pointers, not text,
// and has nothing to free.
constexpr char16_t kHostAnswer[] = u"<answer>soak</answer>";

// The + 1 takes the terminator into the comparison. Without it, soak.keeper.ext would pass for
// soak.keeper.
bool sameText(const char16_t* text, const char16_t* expected) {
    return text != nullptr &&
           std::char_traits<char16_t>::compare(text, expected,
                                               std::char_traits<char16_t>::length(expected) + 1) ==
               0;
}

void releaseAnswer(const char16_t* answer) {
    ++soakHost.releases;
    if (answer != kHostAnswer) ++soakHost.strayReleases;
}

// Runs for sends caused by either thread, hence the atomic counters. A block with a null text gets
// a null answer and no release function, so it shows up in nullTexts and also leaves releases
// short of sends.
const char16_t* sendToHost(CommandArgs* command, HostReleaseFn* release) {
    ++soakHost.sends;
    if (command == nullptr || command->message == nullptr || command->targetID == nullptr ||
        command->xmlData == nullptr) {
        ++soakHost.nullTexts;
        return nullptr;
    }
    if (sameText(command->message, trellis::soak::kInternalKeepType) &&
        sameText(command->targetID, trellis::soak::kKeeperApplet)) {
        // The conditional picks the counter itself, not a copy, and the increment applies to that
        // one. A non-zero routedDelivery counts as coming from the messaging library.
        ++(command->routedDelivery != 0 ? soakHost.keeperFromKestrel : soakHost.keeperFromHost);
    }
    if (release != nullptr) *release = &releaseAnswer;
    return kHostAnswer;
}

// The text is formatted and then dropped, so that the variable arguments of each record are really
// read against its format string while the host keeps nothing.
int logToHost(int32_t, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
              const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    const std::u16string text = trellis::formatWide(format, args);  // as a host would
    va_end(args);
    ++soakHost.logRecords;
    return 0;
}

// Stands in the entries soakServices does not expect to be used. Aborting at once stops the run at
// the offending call, where a counter would show it only at the end.
void hostEntryTrap() {
    std::fprintf(stderr, "FAIL: Trellis called a host entry it must never call\n");
    std::abort();
}

InitializationStructure soakServices(bool withLog) {
    InitializationStructure services{};
    void* const trap = reinterpret_cast<void*>(&hostEntryTrap);
    services.hostEntry0 = trap;
    services.sendToHost = &sendToHost;
    // A null callback is what --own-log stands for: Trellis then has no host function to log to.
    services.logCallback = withLog ? &logToHost : nullptr;
    services.hostEntry3 = trap;
    services.hostEntry4 = trap;
    return services;
}

struct MemorySample {
    long long heapInUse = 0;  // bytes the program holds from malloc
    long long rssKiB = 0;
};

MemorySample sampleMemory() {
    MemorySample sample;
    const struct mallinfo2 info = mallinfo2();
    // uordblks leaves out blocks that malloc serves by mmap; hblkhd adds them, so growth in large
    // blocks shows as well.
    sample.heapInUse = static_cast<long long>(info.uordblks + info.hblkhd);
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    // statm counts in pages: 2500 resident pages of 4096 bytes give 2500 * 4 = 10000 KiB. If the
    // file cannot be read, the figure is 0; it is only printed, never checked.
    sample.rssKiB = static_cast<long long>(resident) * (sysconf(_SC_PAGESIZE) / 1024);
    return sample;
}

void printSample(const char* when, uint64_t sent, const MemorySample& sample) {
    std::printf("%-9s after %10llu host messages: heap in use %10lld bytes, RSS %8lld KiB\n", when,
                static_cast<unsigned long long>(sent), sample.heapInUse, sample.rssKiB);
}

class Checks {
public:
    // A failed check is printed and remembered but does not stop the run, so one run reports
    // everything that went wrong.
    void expect(bool holds, const std::string& what) {
        if (holds) return;
        std::printf("FAIL: %s\n", what.c_str());
        failed = true;
    }
    bool passed() const { return !failed; }

private:
    bool failed = false;
};

std::string text(uint64_t value) { return std::to_string(value); }

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) return 2;
    Checks checks;

    trellis::test::TestHost host({trellis::test::KestrelVariant::Full, "trellis-soak-"});
    if (!host.ready()) {
        std::fprintf(stderr, "FAIL: %s\n", host.setupError().c_str());
        return 1;
    }
    // Must come before initializeRaw, so that the log file lands in the run's folder, where the
    // check at the end looks for it.
    if (options.ownLog) setenv("TMPDIR", host.folder().c_str(), 1);
    const trellis::test::KestrelControl& kestrel = host.kestrel();
    kestrel.setSendResultForPeer(trellis::soak::kExternalKeeper,
                                 trellis::soak::kDirectSendToKeeperResult);
    kestrel.setIsAppInstalled(1);
    kestrel.setAppPathLen(24);
    kestrel.setAppPath(KESTREL_DOUBLE_PATH_WRITE, u"/opt/soak/bin/soak-peer-2");
    kestrel.setProcessId(4242);

    trellis::test::StartupDocument startup;
    startup.isServiceInstance = u"1";
    InitializationStructure services = soakServices(!options.ownLog);
    const std::u16string startupText = trellis::test::startupXml(startup);
    if (host.initializeRaw(startupText.c_str(), &services) != 0) {
        std::fprintf(stderr, "FAIL: initialize did not succeed\n");
        return 1;
    }
    // Done before startDelivery because the double's first round already holds messages for this
    // keeper, and each of them is counted at the end.
    checks.expect(host.processMessage(trellis::soak::keeperRegistration()).text == u"Success",
                  "the keeper applet's registration was refused");
    const std::u16string keepDocument = u"<msgTypes><msgType>" +
                                        std::u16string(trellis::soak::kExternalKeepType) +
                                        u"</msgType></msgTypes>";
    checks.expect(kestrel.deliver(u"kestrel.SuiteMessage.VTSC.Pergola.RegisterMsg",
                                  keepDocument.c_str(), trellis::soak::kExternalKeeper,
                                  trellis::soak::kExternalKeeperVersion, 0) == 0,
                  "the external keeper's registration was refused");

    const uint64_t hostMessages = options.messages / 2;
    // Has to outlive the delivery thread, since the delivered records point into its strings; main
    // waits for the end of delivery while this is still in scope.
    const KestrelTraffic traffic;
    const uint64_t perRound = traffic.messages().size();
    // Rounds up to whole rounds, so the double's side may send slightly more than its half. With
    // the default, 500000 messages at 54 a round become 9260 rounds, or 500040 deliveries.
    const uint64_t rounds = (options.messages - hostMessages + perRound - 1) / perRound;
    checks.expect(kestrel.startDelivery(traffic.messages().data(), perRound, rounds) == 0,
                  "the double's delivery thread did not start");

    const auto started = std::chrono::steady_clock::now();
    // The sample itself is taken at the next multiple of 1024: with 500000 host messages warm-up
    // ends at 50000 and the sample follows message 50176.
    const uint64_t warmUpEnd = hostMessages / 10;  // at least kRecordsClearedEvery
    MemorySample warm{};
    MemorySample peak{};
    uint64_t keepFailures = 0;
    uint64_t nullAnswers = 0;
    for (uint64_t i = 0; i < hostMessages; ++i) {
        const trellis::test::HostAnswer answer = host.processMessage(trellis::soak::hostCommand(i));
        if (answer.isNull) ++nullAnswers;
        if (trellis::soak::mustSucceed(i) && answer.text != u"Success") ++keepFailures;
        if ((i + 1) % kRecordsClearedEvery == 0) {
            kestrel.clearCalls();  // the double's records are not Trellis's memory
            // A heapInUse of zero means that no warm-up sample has been taken yet, so this happens
            // once.
            if (i + 1 >= warmUpEnd && warm.heapInUse == 0) {
                warm = sampleMemory();
                printSample("warm-up", i + 1, warm);
            }
            const MemorySample now = sampleMemory();
            if (now.heapInUse > peak.heapInUse) peak = now;
        }
    }
    // The double's thread may still be delivering: its records are cleared
    // as it goes, as above.
    for (uint64_t delivered = 0; delivered < rounds * perRound;) {
        const uint64_t now = kestrel.waitForDeliveries(delivered + kRecordsClearedEvery);
        kestrel.clearCalls();
        if (now == delivered) break;  // the thread ended early
        delivered = now;
    }
    kestrel.waitForDeliveryEnd();
    kestrel.clearCalls();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Taken after delivery has ended and the records are cleared, so that neither messages in
    // flight nor the double's own records count as growth.
    const MemorySample end = sampleMemory();
    printSample("end", hostMessages, end);
    printSample("highest", hostMessages, peak);

    KestrelDoubleDeliveryStats stats{};
    kestrel.deliveryStats(&stats);
    std::printf(
        "%llu host messages and %llu deliveries in %.1f s; %llu sends to the host, "
        "%llu log records\n",
        static_cast<unsigned long long>(hostMessages),
        static_cast<unsigned long long>(stats.delivered), seconds,
        static_cast<unsigned long long>(soakHost.sends.load()),
        static_cast<unsigned long long>(soakHost.logRecords.load()));

    // The keeper routes, once more after the run.
    const uint64_t keeperBefore = soakHost.keeperFromHost;
    // Index 7 is the internal keep command and index 10 the external one. The deliveries are over,
    // so the host counter must rise by exactly one.
    host.processMessage(trellis::soak::hostCommand(7));
    checks.expect(soakHost.keeperFromHost == keeperBefore + 1,
                  "the keeper applet's route was lost");
    checks.expect(host.processMessage(trellis::soak::hostCommand(10)).text == u"Success",
                  "the external keeper's route was lost");

    checks.expect(stats.finished && stats.delivered == rounds * perRound,
                  "the double delivered " + text(stats.delivered) + " of " +
                      text(rounds * perRound));
    checks.expect(nullAnswers == 0, text(nullAnswers) + " null answers");
    checks.expect(keepFailures == 0, text(keepFailures) + " commands on a kept route failed");
    // Six keeper messages a round: the default run expects 9260 * 6 = 55560.
    checks.expect(soakHost.keeperFromKestrel == rounds * traffic.keeperMessagesPerRound(),
                  "the keeper applet got " + text(soakHost.keeperFromKestrel) + " of " +
                      text(rounds * traffic.keeperMessagesPerRound()) + " deliveries");
    checks.expect(soakHost.nullTexts == 0, "Trellis sent blocks with null texts");
    // Checked before finalize, so an answer that Trellis would release only at shutdown counts as
    // missing.
    checks.expect(soakHost.releases == soakHost.sends && soakHost.strayReleases == 0,
                  "answers released: " + text(soakHost.releases) + " of " + text(soakHost.sends) +
                      ", " + text(soakHost.strayReleases) + " stray");
    if (kSanitized) {
        std::printf("memory check skipped: the sanitizer's allocator keeps freed memory\n");
    } else {
        // Compares the end with the warm-up sample; the highest sample is only printed, as a
        // passing peak is not a leak.
        checks.expect(end.heapInUse <= warm.heapInUse + kHeapSlackBytes,
                      "the heap grew by " + std::to_string(end.heapInUse - warm.heapInUse) +
                          " bytes after warm-up");
    }
    // Comes before the look at the log file, whose size is then read after shutdown.
    checks.expect(host.finalize() == 0, "finalize failed");
    if (options.ownLog) {
        struct stat file {};
        const std::string log = host.folder() + "/Tessera/VTS/trellis.log";
        checks.expect(stat(log.c_str(), &file) == 0, "Trellis wrote no log file of its own");
        std::printf("own log file: %lld bytes\n", static_cast<long long>(file.st_size));
    }
    std::printf("%s\n", checks.passed() ? "soak passed" : "soak FAILED");
    return checks.passed() ? 0 : 1;
}
