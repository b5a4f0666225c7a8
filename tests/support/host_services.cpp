// The recording host services and the process-wide slot of the active one.
#include "tests/support/host_services.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <shared_mutex>

#include "util/wide_format.h"

namespace trellis::test {
namespace {

// Callbacks hold it shared while they use the active services; a
// HostServices takes it exclusively to become or stop being the active one.
std::shared_mutex registryMutex;
// The lock order is registryMutex, then the instance's `mutex`. No member takes them the other way
// round, which could deadlock.
HostServices* activeServices = nullptr;  // guarded by registryMutex

// What a released answer is overwritten with.
constexpr char16_t kReleasedUnit = u'~';

uint64_t currentThreadId() { return static_cast<uint64_t>(gettid()); }

// Building a string from a null pointer is undefined, so null is read as empty.
std::u16string textOf(const char16_t* text) {
    return text != nullptr ? std::u16string(text) : std::u16string();
}

// Widens char by char, which is right for ASCII only; UTF-8 text would come out garbled.
std::u16string asciiWide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

}  // namespace

std::u16string HostLogLine::line() const {
    return asciiWide(std::to_string(record.level)) + u" " + record.source + u"/" + record.category +
           u": " + record.text;
}

HostServices::HostServices() {
    const std::unique_lock<std::shared_mutex> lock(registryMutex);
    // A second instance leaves the slot alone and keeps `active` false; it doesn't take over when
    // the first one goes.
    if (activeServices != nullptr) return;
    activeServices = this;
    active = true;
}

HostServices::~HostServices() {
    // The exclusive lock waits for every callback that is still running, so a send hook that
    // blocks must be let go before its HostServices is destroyed.
    const std::unique_lock<std::shared_mutex> lock(registryMutex);
    if (activeServices == this) activeServices = nullptr;
}

InitializationStructure HostServices::structure(bool withLogCallback) const {
    InitializationStructure services{};
    // All three entries share one function, so the count can't tell which of them was called.
    void* const trap = reinterpret_cast<void*>(&HostServices::entryTrap);
    services.hostEntry0 = trap;
    services.sendToHost = &HostServices::sendToHost;
    services.logCallback = withLogCallback ? &HostServices::logCallback : nullptr;
    services.hostEntry3 = trap;
    services.hostEntry4 = trap;
    return services;
}

const char16_t* HostServices::sendToHost(CommandArgs* command, HostReleaseFn* release) {
    // Held until the answer is ready, the send hook included. A hook must therefore not create or
    // destroy a HostServices, which would wait for this lock forever.
    const std::shared_lock<std::shared_mutex> lock(registryMutex);
    return activeServices != nullptr ? activeServices->answer(command, release) : nullptr;
}

int HostServices::logCallback(int32_t level, const char16_t* source, const char16_t* category,
                              const char16_t* extra1, const char16_t* extra2,
                              const char16_t* format, ...) {
    HostLogLine line;
    line.threadId = currentThreadId();
    line.record.level = level;
    line.record.source = textOf(source);
    line.record.category = textOf(category);
    line.record.extra1 = textOf(extra1);
    line.record.extra2 = textOf(extra2);
    va_list args;
    va_start(args, format);
    // Formatted here because the variable arguments are gone once this call returns, and before
    // the lock is taken, so that formatting doesn't hold it.
    line.record.text = formatWide(format, args);
    va_end(args);
    const std::shared_lock<std::shared_mutex> lock(registryMutex);
    if (activeServices != nullptr) activeServices->keepLog(std::move(line));
    return 0;
}

void HostServices::releaseAnswer(const char16_t* answer) {
    const std::shared_lock<std::shared_mutex> lock(registryMutex);
    if (activeServices != nullptr) activeServices->release(answer);
}

void HostServices::entryTrap() {
    const std::shared_lock<std::shared_mutex> lock(registryMutex);
    if (activeServices != nullptr) activeServices->countEntryCall();
}

const char16_t* HostServices::answer(CommandArgs* command, HostReleaseFn* release) {
    SentCommand sentCommand;
    sentCommand.threadId = currentThreadId();
    sentCommand.argsGiven = command != nullptr;
    if (command != nullptr) sentCommand.command = readCommandArgs(*command, &sentCommand.nullTexts);
    sentCommand.releaseSlotGiven = release != nullptr;
    // Has to be read before the release function is stored in the slot below.
    sentCommand.releaseSlotCleared = release != nullptr && *release == nullptr;

    std::function<void(const HostCommand&)> hook;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // The hook is copied and run without `mutex`, so it can call this object's own methods or
        // block while other threads send.
        hook = sendHook;
    }
    if (hook) hook(sentCommand.command);

    const std::lock_guard<std::mutex> lock(mutex);
    // Looked up after the hook has run, so a reply that the hook sets already answers this
    // command.
    const auto found = replies.find(sentCommand.command.message);
    const HostReply reply = found != replies.end() ? found->second : defaultReply;
    // Moved only after the lookup has used the message. A command held in the hook isn't in sent()
    // yet.
    commands.push_back(std::move(sentCommand));

    const char16_t* text = nullptr;
    if (reply.text) {
        // Each answer has its own allocation, so its address stays the same when the vector grows.
        // Short strings kept directly in the vector would move with it.
        answers.push_back(std::make_unique<std::u16string>(*reply.text));
        text = answers.back()->c_str();
    }
    if (reply.withRelease && release != nullptr) {
        *release = &HostServices::releaseAnswer;
        // A null answer with a release function is awaited too. Several of them share the null
        // pointer, hence a multiset.
        awaitingRelease.insert(text);
    }
    return text;
}

void HostServices::release(const char16_t* answer) {
    const std::lock_guard<std::mutex> lock(mutex);
    // Counts stray calls as well, so releaseCalls() minus strayReleases() is the number of proper
    // releases.
    ++releases;
    const auto awaiting = awaitingRelease.find(answer);
    if (awaiting == awaitingRelease.end()) {
        ++strays;
        return;
    }
    // Erases one entry by iterator; erasing by value would drop every equal pointer, such as all
    // awaited nulls.
    awaitingRelease.erase(awaiting);
    // Kept, so that no later answer reuses the address and hides a second
    // release, but overwritten, so that a use after release shows.
    for (const std::unique_ptr<std::u16string>& kept : answers) {
        // Keeps the length and the terminator, so "ok" turns into "~~" and a late reader still
        // stops at the end.
        if (kept->c_str() == answer) std::fill(kept->begin(), kept->end(), kReleasedUnit);
    }
}

void HostServices::keepLog(HostLogLine line) {
    const std::lock_guard<std::mutex> lock(mutex);
    log.push_back(std::move(line));
}

void HostServices::countEntryCall() {
    const std::lock_guard<std::mutex> lock(mutex);
    ++entryCalls;
}

void HostServices::setReply(const std::u16string& message, HostReply reply) {
    const std::lock_guard<std::mutex> lock(mutex);
    // Replaces an earlier reply for the same message; answers already handed out stay as they are.
    replies[message] = std::move(reply);
}

void HostServices::setDefaultReply(HostReply reply) {
    const std::lock_guard<std::mutex> lock(mutex);
    defaultReply = std::move(reply);
}

void HostServices::setSendHook(std::function<void(const HostCommand&)> hook) {
    const std::lock_guard<std::mutex> lock(mutex);
    sendHook = std::move(hook);
}

std::vector<SentCommand> HostServices::sent() const {
    const std::lock_guard<std::mutex> lock(mutex);
    // Returns a copy made under the lock, so a test can go through it while Trellis keeps sending.
    return commands;
}

std::vector<HostCommand> HostServices::sentCommands() const {
    std::vector<HostCommand> out;
    // sent() takes the lock itself; `mutex` isn't recursive, so locking here as well would
    // deadlock.
    for (const SentCommand& sentCommand : sent()) out.push_back(sentCommand.command);
    return out;
}

void HostServices::clearSent() {
    const std::lock_guard<std::mutex> lock(mutex);
    // Forgets only the commands; answers, those awaiting release and the release counts remain.
    commands.clear();
}

uint64_t HostServices::releaseCalls() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return releases;
}

uint64_t HostServices::strayReleases() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return strays;
}

std::size_t HostServices::unreleasedAnswers() const {
    const std::lock_guard<std::mutex> lock(mutex);
    // Includes null answers that were given with a release function.
    return awaitingRelease.size();
}

uint64_t HostServices::unexpectedEntryCalls() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return entryCalls;
}

std::vector<HostLogLine> HostServices::logLines() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return log;
}

std::size_t HostServices::logCount(const std::u16string& fragment) const {
    const std::lock_guard<std::mutex> lock(mutex);
    std::size_t count = 0;
    for (const HostLogLine& line : log) {
        // Counts records, not occurrences: a text that holds the fragment twice adds one.
        if (line.record.text.find(fragment) != std::u16string::npos) ++count;
    }
    return count;
}

std::string HostServices::describeLog() const {
    std::string out;
    // Works on the copy from logLines(), so the conversion runs without the lock.
    for (const HostLogLine& line : logLines()) out += printable(line.line()) + "\n";
    return out;
}

void HostServices::clearLog() {
    const std::lock_guard<std::mutex> lock(mutex);
    log.clear();
}

}  // namespace trellis::test
