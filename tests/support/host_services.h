// HostServices: the services a test host gives Trellis in its
// InitializationStructure, recording everything. sendToHost keeps each
// command and answers from a per-message table with a counting release
// function; logCallback keeps each record, formatted. Used by TestHost.
//
// Trellis's callbacks carry no context, so one HostServices at a time is the
// process's active one; the callbacks reach it under a process-wide lock that
// its destructor also takes, so none is running once it is gone. Its own
// fields are guarded by `mutex`; every member function is thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/host_command.h"
#include "tests/support/recording_log.h"
#include "trellis/trellis_host.h"

namespace trellis::test {

// How the host answers one sent command.
struct HostReply {
    std::optional<std::u16string> text;  // nullopt: a null answer
    bool withRelease = true;             // store the counting release function
};

// One call of sendToHost as the host saw it.
struct SentCommand {
    bool argsGiven = false;  // false: Trellis passed a null block
    HostCommand command;     // read honouring the block's version
    uint32_t nullTexts = 0;  // null text pointers, see readCommandArgs
    bool releaseSlotGiven = false;
    bool releaseSlotCleared = false;  // the slot held null on entry, as it must
    uint64_t threadId = 0;            // gettid() of the calling thread
};

// One call of logCallback.
struct HostLogLine {
    LogRecord record;
    uint64_t threadId = 0;

    // "<level> <source>/<category>: <text>"
    std::u16string line() const;
};

class HostServices {
public:
    // Becomes the active one unless another is; see isActive().
    HostServices();
    ~HostServices();
    HostServices(const HostServices&) = delete;
    HostServices& operator=(const HostServices&) = delete;

    // False when another HostServices was active at construction: then
    // Trellis's calls never reach this one.
    bool isActive() const { return active; }

    // The structure to pass to initialize. hostEntry0, 3 and 4 point at a
    // function that only counts calls (Trellis must never call them).
    InitializationStructure structure(bool withLogCallback) const;

    // Answers for the message `message` (exact match); others get the
    // default reply, at first a null answer without a release function.
    void setReply(const std::u16string& message, HostReply reply);
    void setDefaultReply(HostReply reply);
    // Runs on Trellis's thread inside every sendToHost, after the command is
    // read and before it is answered: a test can hold Trellis there.
    void setSendHook(std::function<void(const HostCommand&)> hook);

    std::vector<SentCommand> sent() const;
    std::vector<HostCommand> sentCommands() const;
    void clearSent();

    // Calls of the release function, in all; the calls with a pointer that is
    // not an answer awaiting release (a second release, a foreign pointer);
    // the answers handed out with a release function and not yet released.
    // A released answer is overwritten with '~' and kept until destruction.
    uint64_t releaseCalls() const;
    uint64_t strayReleases() const;
    std::size_t unreleasedAnswers() const;

    // Calls of hostEntry0, 3 or 4.
    uint64_t unexpectedEntryCalls() const;

    std::vector<HostLogLine> logLines() const;
    // Records whose formatted text contains `fragment`.
    std::size_t logCount(const std::u16string& fragment) const;
    // All lines in UTF-8, one a line, for assertion messages.
    std::string describeLog() const;
    void clearLog();

    // The C functions Trellis gets; public so that tests can call them the
    // way Trellis does.
    static const char16_t* sendToHost(CommandArgs* command, HostReleaseFn* release);
    static int logCallback(int32_t level, const char16_t* source, const char16_t* category,
                           const char16_t* extra1, const char16_t* extra2, const char16_t* format,
                           ...);
    static void releaseAnswer(const char16_t* answer);

private:
    const char16_t* answer(CommandArgs* command, HostReleaseFn* release);
    void release(const char16_t* answer);
    void keepLog(HostLogLine line);
    void countEntryCall();
    static void entryTrap();

    bool active = false;
    mutable std::mutex mutex;
    std::map<std::u16string, HostReply> replies;           // guarded by mutex
    HostReply defaultReply{std::nullopt, false};           // guarded by mutex
    std::function<void(const HostCommand&)> sendHook;      // guarded by mutex
    std::vector<SentCommand> commands;                     // guarded by mutex
    std::vector<std::unique_ptr<std::u16string>> answers;  // guarded by mutex; every one handed out
    std::multiset<const char16_t*> awaitingRelease;        // guarded by mutex
    uint64_t releases = 0;                                 // guarded by mutex
    uint64_t strays = 0;                                   // guarded by mutex
    uint64_t entryCalls = 0;                               // guarded by mutex
    std::vector<HostLogLine> log;                          // guarded by mutex
};

}  // namespace trellis::test
