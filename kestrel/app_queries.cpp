// Answers of isAppInstalled, getAppPath(Len), isAppRunning, getProcessId and launchApp.
#include "kestrel/app_queries.h"

#include <unistd.h>

#include "kestrel/bus_names.h"
#include "kestrel/desktop_entries.h"
#include "kestrel/kestrel_log.h"
#include "kestrel/launcher.h"
#include "kestrel/participant.h"
#include "kestrel/send_result.h"
#include "util/command_line.h"
#include "util/utf8_codec.h"

namespace kestrel {
namespace {

constexpr int32_t Info = trellis::LogLevel::Info;
constexpr int32_t Warn = trellis::LogLevel::Warn;

constexpr const char16_t* kCategory = u"KestrelApps";
constexpr uint64_t kActivationTimeoutUsec = 5'000'000;

std::optional<pid_t> ownerProcess(const char* specifier) {
    if (specifier == nullptr) return std::nullopt;
    const auto name = busNameForApp(specifier);
    if (!name) return std::nullopt;
    pid_t pid = 0;
    const int32_t found = withBus(
        [&](sd_bus* bus) {
            const auto owner = connectionProcess(bus, *name);
            if (!owner) return 0;
            pid = *owner;
            return 1;
        },
        0);
    if (found == 0) return std::nullopt;
    return pid;
}

bool requestActivation(const std::string& specifier, const char* commandLine) {
    const auto name = busNameForApp(specifier);
    if (!name) return false;
    const std::shared_ptr<Endpoint> self = currentParticipant();
    const std::string requester = self ? self->applicationID() : std::string();
    const std::string line = commandLine != nullptr ? commandLine : "";
    if (!trellis::isWellFormed(line)) return false;
    const int32_t result = withBus(
        [&](sd_bus* bus) -> int32_t {
            const auto owner = nameOwner(bus, *name);
            if (!owner) return kNoPeer;
            // Never to another user's connection that took the name.
            const auto user = connectionUser(bus, *owner);
            if (!user || *user != geteuid()) {
                log(Warn, kCategory,
                    u"launchApp: %hs is owned by %hs, which does not run as this user",
                    name->c_str(), owner->c_str());
                return kNoPeer;
            }
            sd_bus_message* raw = nullptr;
            if (sd_bus_message_new_method_call(bus, &raw, owner->c_str(), kObjectPath, kInterface,
                                               kActivateMember) < 0) {
                return kBusFailure;
            }
            MessagePtr call(raw);
            if (sd_bus_message_append(call.get(), "ss", requester.c_str(), line.c_str()) < 0)
                return kInvalidMessage;
            // Without a participant here the request leaves on a connection
            // of its own, closed as soon as this returns: the instance, which
            // checks its caller after the call arrives, would find it gone
            // and refuse. So its answer is awaited (the checks done).
            if (!self) {
                sd_bus_message* reply = nullptr;
                BusError error;
                const int called =
                    sd_bus_call(bus, call.get(), kActivationTimeoutUsec, error.get(), &reply);
                const MessagePtr answer(reply);
                if (called >= 0) return kSent;
                log(Warn, kCategory,
                    u"launchApp: %hs did not take the request to come forward: %hs", name->c_str(),
                    error.name());
                return kNoPeer;
            }
            sd_bus_message_set_expect_reply(call.get(), 0);
            if (sd_bus_send(bus, call.get(), nullptr) < 0) return kBusFailure;
            return sd_bus_flush(bus) < 0 ? kBusFailure : kSent;
        },
        kNotConnected);
    return result == kSent;
}

}  // namespace

bool appIsInstalled(const char* specifier) {
    return specifier != nullptr && findDesktopEntry(specifier).has_value();
}

std::u16string appPath(const char* specifier) {
    if (specifier == nullptr) return {};
    const auto entry = findDesktopEntry(specifier);
    return entry ? trellis::toUtf16(entry->program.c_str()) : std::u16string();
}

bool appIsRunning(const char* specifier) { return ownerProcess(specifier).has_value(); }

pid_t appProcessId(const char* specifier) { return ownerProcess(specifier).value_or(0); }

bool launchApplication(const char* specifier, bool focus, const char* commandLine) {
    if (specifier == nullptr) return false;
    if (focus && appIsRunning(specifier)) {
        const bool asked = requestActivation(specifier, commandLine);
        log(Info, kCategory, u"launchApp: asked the running %hs to come forward: %hs", specifier,
            asked ? "done" : "failed");
        return asked;
    }
    const auto entry = findDesktopEntry(specifier);
    if (!entry) {
        log(Warn, kCategory, u"launchApp: no desktop entry names %hs", specifier);
        return false;
    }
    const auto extra = trellis::splitCommandLine(commandLine != nullptr ? commandLine : "");
    if (!extra) {
        log(Warn, kCategory,
            u"launchApp: the command line for %hs has an unterminated quote or escape", specifier);
        return false;
    }
    const auto arguments = launchArguments(*entry, *extra);
    if (!arguments) {
        log(Warn, kCategory, u"launchApp: the Exec key of %hs does not split", entry->file.c_str());
        return false;
    }
    std::string error;
    if (!spawnDetached(*arguments, &error)) {
        log(Warn, kCategory, u"launchApp: could not start %hs: %hs", entry->program.c_str(),
            error.c_str());
        return false;
    }
    log(Info, kCategory, u"launchApp: started %hs for %hs", entry->program.c_str(), specifier);
    return true;
}

}  // namespace kestrel
