// The bus-driver calls behind the library's name checks and queries.
#include "kestrel/bus_handles.h"

#include "kestrel/bus_names.h"

namespace kestrel {
namespace {

// Calls one driver method taking a name; the reply, or null on any error
// (then in `error`, when given).
MessagePtr callDriver(sd_bus* bus, const char* member, const std::string& name,
                      BusError* error = nullptr) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus, &raw, kDriverName, kDriverPath, kDriverInterface,
                                       member) < 0) {
        return nullptr;
    }
    MessagePtr call(raw);
    if (sd_bus_message_append(call.get(), "s", name.c_str()) < 0) return nullptr;
    BusError ignored;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call(bus, call.get(), kDriverCallTimeoutUsec,
                    error != nullptr ? error->get() : ignored.get(), &reply) < 0)
        return nullptr;
    return MessagePtr(reply);
}

std::optional<uint32_t> readUint32Reply(sd_bus* bus, const char* member, const std::string& name) {
    MessagePtr reply = callDriver(bus, member, name);
    if (!reply) return std::nullopt;
    uint32_t value = 0;
    if (sd_bus_message_read(reply.get(), "u", &value) < 0) return std::nullopt;
    return value;
}

}  // namespace

BusPtr openSessionBus(int* result) {
    sd_bus* raw = nullptr;
    const int r = sd_bus_open_user(&raw);
    if (result != nullptr) *result = r;
    if (r < 0) return nullptr;
    return BusPtr(raw);
}

std::optional<std::string> nameOwner(sd_bus* bus, const std::string& name, bool* answered) {
    BusError error;
    MessagePtr reply = callDriver(bus, "GetNameOwner", name, &error);
    const char* owner = nullptr;
    const bool read =
        reply && sd_bus_message_read(reply.get(), "s", &owner) >= 0 && owner != nullptr;
    if (answered != nullptr)
        *answered = read || sd_bus_error_has_name(error.get(), SD_BUS_ERROR_NAME_HAS_NO_OWNER);
    if (!read) return std::nullopt;
    return std::string(owner);
}

bool startService(sd_bus* bus, const std::string& name, std::string* error) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus, &raw, kDriverName, kDriverPath, kDriverInterface,
                                       "StartServiceByName") < 0) {
        return false;
    }
    MessagePtr call(raw);
    if (sd_bus_message_append(call.get(), "su", name.c_str(), 0u) < 0) return false;
    BusError failure;
    sd_bus_message* answer = nullptr;
    const int called = sd_bus_call(bus, call.get(), kActivationTimeoutUsec, failure.get(), &answer);
    MessagePtr reply(answer);
    if (called < 0) {
        if (error != nullptr)
            *error = std::string(failure.name()) + (*failure.message() != '\0' ? ": " : "") +
                     failure.message();
        return false;
    }
    // 1: started, 2: it was running already.
    uint32_t started = 0;
    return sd_bus_message_read(reply.get(), "u", &started) >= 0 && (started == 1 || started == 2);
}

std::optional<uid_t> connectionUser(sd_bus* bus, const std::string& name) {
    const auto value = readUint32Reply(bus, "GetConnectionUnixUser", name);
    if (!value) return std::nullopt;
    return static_cast<uid_t>(*value);
}

std::optional<pid_t> connectionProcess(sd_bus* bus, const std::string& name) {
    const auto value = readUint32Reply(bus, "GetConnectionUnixProcessID", name);
    if (!value) return std::nullopt;
    return static_cast<pid_t>(*value);
}

}  // namespace kestrel
