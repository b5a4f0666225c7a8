// RAII owners of sd-bus objects (connections, messages, slots, errors) and the
// few bus-driver calls the library makes. A connection is used by one thread
// at a time: the endpoint's own thread, or the caller of a one-off query.
#pragma once

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kestrel {

struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct SlotDeleter {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};

using BusPtr = std::unique_ptr<sd_bus, BusDeleter>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageDeleter>;
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotDeleter>;

// An sd_bus_error freed when it goes.
class BusError {
public:
    BusError() = default;
    ~BusError() { sd_bus_error_free(&error); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;

    sd_bus_error* get() { return &error; }
    const char* name() const { return error.name != nullptr ? error.name : ""; }
    const char* message() const { return error.message != nullptr ? error.message : ""; }

private:
    // An exception to -Wpedantic, for sd-bus's SD_BUS_ERROR_NULL: the
    // library's own initialiser is a C99 compound literal, which clang names.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wc99-extensions"
#endif
    sd_bus_error error = SD_BUS_ERROR_NULL;
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
};

// The user's session bus ($DBUS_SESSION_BUS_ADDRESS); null with the negative
// errno in *result when it cannot be reached.
BusPtr openSessionBus(int* result);

// How long a call to the bus driver may take before it counts as failed.
inline constexpr uint64_t kDriverCallTimeoutUsec = 5'000'000;

// The unique name owning `name`; nullopt when nobody owns it or the driver
// cannot be asked. `answered`, when given, tells the two apart: true when
// the driver answered (with an owner, or that nobody owns the name).
std::optional<std::string> nameOwner(sd_bus* bus, const std::string& name,
                                     bool* answered = nullptr);

// Asks the bus driver to start the program that a D-Bus service file names
// for `name` (activation: StartServiceByName), and waits until it owns the
// name. True when it does (started now, or already running); false at once
// for a name that no service file names, with the driver's error in *error
// (org.freedesktop.DBus.Error.ServiceUnknown) for any failure.
bool startService(sd_bus* bus, const std::string& name, std::string* error);

// How long a start may take: the bus driver's own time-out for activation.
inline constexpr uint64_t kActivationTimeoutUsec = 25'000'000;

// The user id / process id of the connection that owns `name` (a unique or
// well-known name); nullopt when there is no such connection.
std::optional<uid_t> connectionUser(sd_bus* bus, const std::string& name);
std::optional<pid_t> connectionProcess(sd_bus* bus, const std::string& name);

}  // namespace kestrel
