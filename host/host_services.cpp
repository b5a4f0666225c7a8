// The host's send and log functions.
#include "host/host_services.h"

#include <unistd.h>
#include <sys/syscall.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/command_text.h"
#include "host/startup_document.h"
#include "util/mutex.h"
#include "util/utf8_codec.h"
#include "util/wide_format.h"

namespace host {
namespace {

ServiceSettings settings;
trellis::Mutex outputMutex;  // one line at a time on stdout and stderr
const pid_t mainThreadID = static_cast<pid_t>(syscall(SYS_gettid));

std::string threadName() {
    const auto tid = static_cast<pid_t>(syscall(SYS_gettid));
    return tid == mainThreadID ? "host" : "tid " + std::to_string(tid);
}

void writeLine(FILE* stream, const std::string& text) {
    const trellis::MutexLock lock(outputMutex);
    std::fprintf(stream, "[%s] %s\n", settings.label.c_str(), text.c_str());
    std::fflush(stream);
}

// Answers are copies that Trellis hands back through releaseAnswer.
const char16_t* allocateAnswer(const std::string& text) {
    const std::u16string wide = trellis::utf8::toUtf16(text.c_str());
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
    const bool relation = command->message != nullptr && trellis::utf8::fromUtf16(command->message) == "GetAppletRelation";
    const std::string answer = relation ? relationAnswer() : "Success";
    writeLine(stdout, "trellis -> host (" + threadName() + "): " + describeCommand(*command) +
                          " answer=" + quoted(answer));
    if (release == nullptr) return nullptr;  // nobody could free a copy
    *release = &releaseAnswer;
    return allocateAnswer(answer);
}

int logRecord(int32_t level, const char16_t* source, const char16_t* category, const char16_t*, const char16_t*,
              const char16_t* format, ...) {
    if (level < settings.logLevel) return 0;
    va_list args;
    va_start(args, format);
    const std::u16string text = trellis::formatWide(format, args);
    va_end(args);
    writeLine(stderr, "log " + std::to_string(level) + " " + trellis::utf8::fromUtf16(source) + "/" +
                          trellis::utf8::fromUtf16(category) + ": " + trellis::utf8::fromUtf16(text.c_str()));
    return 0;
}

}  // namespace

void configureServices(const ServiceSettings& given) { settings = given; }

InitializationStructure hostServices(bool withLog) {
    InitializationStructure services{};
    services.sendToHost = &sendToHost;
    services.logCallback = withLog ? &logRecord : nullptr;
    return services;
}

void printLine(const std::string& text) { writeLine(stdout, text); }
void printError(const std::string& text) { writeLine(stderr, "error: " + text); }

std::string relationAnswer() {
    return "<relation><relative_name>" + xmlEscaped(settings.relativeName) + "</relative_name><relative_version>" +
           xmlEscaped(settings.relativeVersion) + "</relative_version></relation>";
}

}  // namespace host
