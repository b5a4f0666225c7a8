// The host's send and log functions.
#include "host/host_services.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <optional>
#include <vector>

#include "host/command_text.h"
#include "host/service_manager.h"
#include "host/startup_document.h"
#include "util/control_escape.h"
#include "util/log_level.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"
#include "util/utf8_codec.h"
#include "util/wide_format.h"

namespace trellis {
namespace {

ServiceSettings settings;
const pid_t mainThreadID = static_cast<pid_t>(syscall(SYS_gettid));

// One of the two streams the host prints on. A line goes out in one write, so
// that lines of several threads never mix; a failed write is reported once
// (on standard error) until the stream works again, and the host goes on.
struct Output {
    int fd;
    const char* name;
    bool journal = false;  // the journal reads it: lines carry their priority
    bool failing = false;
};

trellis::Mutex outputMutex;  // one line at a time on stdout and stderr
Output standardOutput GUARDED_BY(outputMutex){STDOUT_FILENO, "standard output"};
Output standardError GUARDED_BY(outputMutex){STDERR_FILENO, "standard error"};
// When standard error is the journal's stream, its lines go to the journal's
// native socket as records with fields; the plain line is the fallback.
std::optional<NativeJournal> nativeJournal GUARDED_BY(outputMutex);

// What a line on standard error is, for the fields of its journal record.
struct LineFields {
    int32_t level;
    // A log record's own fields, empty for the host's own lines.
    std::vector<JournalField> record;
};

bool writeWhole(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

std::string framed(const Output& output, int32_t level, const std::string& text) {
    return std::string(output.journal ? journalPrefix(level) : "") + "[" + settings.label + "] " +
           text + "\n";
}

// The journal record of a line: MESSAGE is the line as the stream shows it,
// without its priority prefix.
bool sendToJournal(const LineFields& line, const std::string& text) REQUIRES(outputMutex) {
    std::vector<JournalField> fields{
        {"MESSAGE", "[" + settings.label + "] " + text},
        {"PRIORITY", std::to_string(syslogPriority(line.level))},
        {"SYSLOG_IDENTIFIER", "trellis-host"},
    };
    fields.insert(fields.end(), line.record.begin(), line.record.end());
    fields.push_back({"TRELLIS_APP_ID", settings.appID});
    fields.push_back({"TID", std::to_string(syscall(SYS_gettid))});
    return nativeJournal->send(fields);
}

void writeLine(Output& output, const LineFields& line, const std::string& text)
    REQUIRES(outputMutex) {
    if (&output == &standardError && nativeJournal && sendToJournal(line, text)) return;
    const int32_t level = line.level;
    if (writeWhole(output.fd, framed(output, level, text))) {
        output.failing = false;
        return;
    }
    const int error = errno;
    if (output.failing) return;
    output.failing = true;
    if (&output == &standardError) return;  // nowhere left to say so
    const std::string report =
        std::string("error: cannot write to ") + output.name + ": " + std::strerror(error);
    const LineFields reportFields{trellis::LogLevel::Error, {}};
    if (nativeJournal && sendToJournal(reportFields, report)) return;
    if (!writeWhole(standardError.fd, framed(standardError, trellis::LogLevel::Error, report))) {
        standardError.failing = true;
    }
}

// Which of the two a line goes to; the stream itself is reached under the lock.
enum class Stream { Output, Error };

void printOn(Stream stream, const LineFields& line, const std::string& text) {
    const trellis::MutexLock lock(outputMutex);
    writeLine(stream == Stream::Error ? standardError : standardOutput, line, text);
}
void printOn(Stream stream, int32_t level, const std::string& text) {
    printOn(stream, LineFields{level, {}}, text);
}

// A text as the host prints it, with the reversible escape of control
// characters and backslashes: nothing that Trellis or a peer hands over
// starts a line of its own or drives a terminal, and a reader of the output
// can undo the escape exactly.
std::string shown(std::u16string_view text) {
    return trellis::fromUtf16Units(trellis::controlEscaped(text, trellis::EscapeMode::Reversible));
}
std::string shown(const char16_t* text) {
    return text != nullptr ? shown(std::u16string_view(text)) : std::string();
}

std::string threadName() {
    const auto tid = static_cast<pid_t>(syscall(SYS_gettid));
    return tid == mainThreadID ? "host" : "tid " + std::to_string(tid);
}

// Answers are copies that Trellis hands back through releaseAnswer.
const char16_t* allocateAnswer(const std::string& text) {
    const std::u16string wide = trellis::toUtf16(text.c_str());
    auto* answer = new char16_t[wide.size() + 1];
    std::memcpy(answer, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    return answer;
}

void releaseAnswer(const char16_t* answer) { delete[] answer; }

const char16_t* sendToHost(CommandArgs* command, HostReleaseFn* release) {
    if (command == nullptr) {
        printError("Trellis sent a null command");
        return nullptr;
    }
    const bool relation =
        command->message != nullptr && trellis::fromUtf16(command->message) == "GetAppletRelation";
    const std::string answer = relation ? relationAnswer() : "Success";
    printOn(Stream::Output, trellis::LogLevel::Info,
            "trellis -> host (" + threadName() + "): " + describeCommand(*command) +
                " answer=" + quoted(answer));
    if (release == nullptr) return nullptr;  // nobody could free a copy
    *release = &releaseAnswer;
    return allocateAnswer(answer);
}

int logRecord(int32_t level, const char16_t* source, const char16_t* category, const char16_t*,
              const char16_t*, const char16_t* format, ...) {
    if (level < settings.logLevel) return 0;
    va_list args;
    va_start(args, format);
    const std::u16string text = trellis::formatWide(format, args);
    va_end(args);
    std::string from = shown(source);
    std::string component = shown(category);
    const std::string line =
        "log " + std::to_string(level) + " " + from + "/" + component + ": " + shown(text);
    printOn(Stream::Error,
            LineFields{level,
                       {{"TRELLIS_SOURCE", std::move(from)},
                        {"TRELLIS_CATEGORY", std::move(component)},
                        {"TRELLIS_LEVEL", std::to_string(level)}}},
            line);
    return 0;
}

}  // namespace

void configureServices(const ServiceSettings& given) {
    settings = given;
    const trellis::MutexLock lock(outputMutex);
    standardOutput.journal = isJournalStream(standardOutput.fd);
    standardError.journal = isJournalStream(standardError.fd);
    nativeJournal.reset();
    if (standardError.journal) nativeJournal.emplace(journalSocketPath());
}

InitializationStructure hostServices(bool withLog) {
    InitializationStructure services{};
    services.sendToHost = &sendToHost;
    services.logCallback = withLog ? &logRecord : nullptr;
    return services;
}

void printLine(const std::string& text) { printOn(Stream::Output, trellis::LogLevel::Info, text); }
void printError(const std::string& text) {
    printOn(Stream::Error, trellis::LogLevel::Error,
            "error: " + shown(trellis::toUtf16(text.c_str())));
}

std::string relationAnswer() {
    return "<relation><relative_name>" + xmlEscaped(settings.relativeName) +
           "</relative_name><relative_version>" + xmlEscaped(settings.relativeVersion) +
           "</relative_version></relation>";
}

}  // namespace trellis
