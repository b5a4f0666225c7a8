// Cost of one record line: for a short message as most records carry, and
// for a message of about 4 KB (the file target's cut is 4094 characters):
// plain text, XML without credentials, and XML with credential elements to
// mask. Each iteration writes into one buffer kept from line to line, as the
// file target does.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "logging/record_line.h"
#include "logging/secret_scrubber.h"
#include "util/text_buffer.h"

namespace brio {
namespace {

constexpr std::size_t kMessageLength = 4094;

std::u16string repeatedTo(const std::u16string& piece) {
    std::u16string message;
    while (message.size() + piece.size() <= kMessageLength) {
        message += piece;
    }
    message.append(kMessageLength - message.size(), u'.');
    return message;
}

std::u16string plainText() {
    return repeatedTo(u"Message received from Core = VTSC.Trellis.registerMsg; ");
}

std::u16string markupWithoutCredentials() {
    return repeatedTo(u"<msgTypes><msgType>VTSC.Pergola.Status</msgType><id>42</id></msgTypes>");
}

std::u16string markupWithCredentials() {
    return repeatedTo(
        u"<proxy><proxyUser>alice</proxyUser><Password>hunter2</Password><host>h</host></proxy>");
}

void formatLines(benchmark::State& state, const std::u16string& message) {
    std::vector<std::u16string> keys;
    loadSecretKeys(keys);
    const std::u16string separator = u" | ";
    RecordLineInput input;
    input.recordTimeMs = 1609095785042;
    input.level = 30;
    input.fields[1] = u"Trellis";
    input.fields[5] = u"Trellis";
    input.message = &message;
    input.threadId = currentThreadId();
    trellis::UnitBuffer line;
    for (auto _ : state) {
        benchmark::DoNotOptimize(writeRecordLine(systemLogEnv(), input, separator, keys, line));
        benchmark::DoNotOptimize(line.data());
        ++input.recordTimeMs;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.size() * 2));
}

void scrubOnly(benchmark::State& state, const std::u16string& message) {
    std::vector<std::u16string> keys;
    loadSecretKeys(keys);
    for (auto _ : state) {
        benchmark::DoNotOptimize(scrubSecrets(keys, message));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.size() * 2));
}

void BM_RecordLineShort(benchmark::State& state) { formatLines(state, u"writer 0 record 123456"); }
void BM_RecordLine4KPlain(benchmark::State& state) { formatLines(state, plainText()); }
void BM_RecordLine4KMarkup(benchmark::State& state) {
    formatLines(state, markupWithoutCredentials());
}
void BM_RecordLine4KCredentials(benchmark::State& state) {
    formatLines(state, markupWithCredentials());
}
void BM_ScrubSecrets4KCredentials(benchmark::State& state) {
    scrubOnly(state, markupWithCredentials());
}

BENCHMARK(BM_RecordLineShort);
BENCHMARK(BM_RecordLine4KPlain);
BENCHMARK(BM_RecordLine4KMarkup);
BENCHMARK(BM_RecordLine4KCredentials);
BENCHMARK(BM_ScrubSecrets4KCredentials);

}  // namespace
}  // namespace brio
