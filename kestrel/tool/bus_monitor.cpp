// The bus monitor's connection and loop.
#include "kestrel/tool/bus_monitor.h"

#include <poll.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "kestrel/bus_handles.h"
#include "kestrel/bus_names.h"
#include "kestrel/tool/bus_traffic.h"
#include "kestrel/tool/tool_options.h"

namespace kestrel {
namespace {

using Clock = std::chrono::steady_clock;

// Makes a connection a monitor of the bus and prints the traffic that the filter admits.
// runMonitor first has the bus accept the match rules, then learns the present name owners over a
// second connection, and only then calls ready. Its loop takes one message at a time and applies
// an owner change before looking for traffic, so that names are resolved as of that point in the
// stream. Failures to connect, to become a monitor or to keep the connection end it with
// kExitNoAnswer and a text in *error; a signal, the count or the deadline ends it with kExitYes.
constexpr const char* kMonitoringInterface = "org.freedesktop.DBus.Monitoring";
constexpr const char* kLocalInterface = "org.freedesktop.DBus.Local";

// A bus address's value escaping: every byte outside the optionally-escaped
// set written as %XX.
std::string addressEscaped(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string escaped;
    for (const char c : text) {
        // isalnum is undefined for negative values, and a negative shift result would index
        // outside kHex.
        const auto byte = static_cast<unsigned char>(c);
        if (std::strchr("-_/.\\*", c) != nullptr || std::isalnum(byte) != 0) {
            escaped.push_back(c);
        } else {
            // A space, 0x20, becomes %20.
            escaped += {'%', kHex[byte >> 4], kHex[byte & 0xF]};
        }
    }
    return escaped;
}

// The session bus's address, found as sd-bus finds the user's bus.
std::string sessionBusAddress() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return address;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset or relative directory gives no usable path; the empty result tells
    // openMonitorConnection that there is no bus to try.
    if (runtime == nullptr || *runtime != '/') return {};
    // For /run/user/1000 this gives unix:path=/run/user/1000/bus. Escaping keeps a comma or
    // semicolon in the path from being read as the address's own separators.
    return "unix:path=" + addressEscaped(std::string(runtime) + "/bus");
}

// A connection that sd-bus treats as a monitor's: it passes every message
// to the caller and answers none.
BusPtr openMonitorConnection(std::string* error) {
    const std::string address = sessionBusAddress();
    if (address.empty()) {
        *error = "no session bus: DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR are unset";
        return nullptr;
    }
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0) {
        *error = "cannot create a bus connection";
        return nullptr;
    }
    // Owned from here on, so each return below releases the connection.
    BusPtr bus(raw);
    int r = sd_bus_set_address(bus.get(), address.c_str());
    // The address and both modes must be set before sd_bus_start, as sd-bus refuses to change them
    // on a started connection. Being a bus client makes it say Hello to the bus, which has to come
    // before any other call.
    if (r >= 0) r = sd_bus_set_bus_client(bus.get(), 1);
    if (r >= 0) r = sd_bus_set_monitor(bus.get(), 1);
    if (r >= 0) r = sd_bus_start(bus.get());
    if (r < 0) {
        *error = "cannot connect to the session bus: " + std::string(std::strerror(-r));
        return nullptr;
    }
    return bus;
}

// A message is delivered when it matches any one of the rules. The last rule brings the owner
// changes, limited by arg0namespace to kNameNamespace and the names below it.
std::vector<std::string> monitorRules() {
    const std::string interface = std::string("interface='") + kInterface + "'";
    return {"type='method_call'," + interface + ",member='" + kDeliverMember + "'",
            "type='method_call'," + interface + ",member='" + kForwardMember + "'",
            "type='method_call'," + interface + ",member='" + kActivateMember + "'",
            "type='signal'," + interface + ",member='" + kBroadcastMember + "'",
            std::string("type='signal',sender='") + kDriverName + "',interface='" +
                kDriverInterface + "',member='NameOwnerChanged',arg0namespace='" + kNameNamespace +
                "'"};
}

// The arguments are an array of match rules and a flags word that has to be 0. Once the call
// succeeds the connection may no longer send anything, so every later question to the bus needs
// another connection.
bool becomeMonitor(sd_bus* bus, std::string* error) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus, &raw, kDriverName, kDriverPath, kMonitoringInterface,
                                       "BecomeMonitor") < 0) {
        *error = "cannot build the BecomeMonitor call";
        return false;
    }
    MessagePtr call(raw);
    int r = sd_bus_message_open_container(call.get(), 'a', "s");
    for (const std::string& rule : monitorRules()) {
        // A negative r skips all the remaining steps, so the first failure is the one reported
        // below.
        if (r >= 0) r = sd_bus_message_append(call.get(), "s", rule.c_str());
    }
    if (r >= 0) r = sd_bus_message_close_container(call.get());
    if (r >= 0) r = sd_bus_message_append(call.get(), "u", 0u);
    BusError failure;
    if (r >= 0) r = sd_bus_call(bus, call.get(), kDriverCallTimeoutUsec, failure.get(), nullptr);
    // The bus's own explanation is preferred; the errno text stands in when there is none.
    if (r < 0) {
        *error = std::string("the bus refused to be monitored: ") +
                 (*failure.message() != '\0' ? failure.message() : std::strerror(-r));
        return false;
    }
    return true;
}

// Who holds each participant's name now, asked on a second connection once
// the monitor already sees every later change.
void learnOwners(NameOwners& owners) {
    BusPtr bus = openSessionBus(nullptr);
    // Failing to learn the owners does not stop the monitor: it then knows only those that later
    // changes tell of.
    if (!bus) return;
    sd_bus_message* reply = nullptr;
    BusError failure;
    if (sd_bus_call_method(bus.get(), kDriverName, kDriverPath, kDriverInterface, "ListNames",
                           failure.get(), &reply, "") < 0) {
        return;
    }
    const MessagePtr names(reply);
    char** list = nullptr;
    if (sd_bus_message_read_strv(names.get(), &list) < 0 || list == nullptr) return;
    for (char** name = list; *name != nullptr; ++name) {
        if (applicationIDOfName(*name)) {
            // A name may have lost its owner since ListNames answered; it is then passed over.
            if (const auto owner = nameOwner(bus.get(), *name))
                owners.ownerChanged(*name, "", *owner);
        }
        // sd_bus_message_read_strv hands both the strings and the array to the caller: each string
        // is freed here, the array after the loop.
        std::free(*name);
    }
    std::free(list);
}

// sd-bus returns null for a header field that a message lacks, which neither strcmp nor
// std::string accepts.
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// The traffic of one message of the participants' interface; false for any
// other message or a body that does not fit its member.
bool readTraffic(sd_bus_message* message, Traffic& traffic) {
    if (std::strcmp(orEmpty(sd_bus_message_get_interface(message)), kInterface) != 0) return false;
    traffic.member = orEmpty(sd_bus_message_get_member(message));
    traffic.sender = orEmpty(sd_bus_message_get_sender(message));
    traffic.destination = orEmpty(sd_bus_message_get_destination(message));
    const bool signal = sd_bus_message_is_signal(message, nullptr, nullptr) > 0;
    if (traffic.member == kBroadcastMember && signal) {
        traffic.destination.clear();
        // A broadcast is read with the same reader as a Deliver call, and a body that does not fit
        // makes the whole message count as no traffic.
        const auto wire = readDeliver(message);
        if (wire) traffic.wire = *wire;
        return wire.has_value();
    }
    // A signal that merely bears the member name of a method is not taken for a call.
    if (signal) return false;
    if (traffic.member == kDeliverMember || traffic.member == kForwardMember) {
        const auto wire =
            traffic.member == kDeliverMember ? readDeliver(message) : readForward(message);
        if (wire) traffic.wire = *wire;
        return wire.has_value();
    }
    if (traffic.member == kActivateMember) {
        const char* requester = nullptr;
        const char* commandLine = nullptr;
        if (sd_bus_message_read(message, kActivateSignature, &requester, &commandLine) < 0)
            return false;
        // An activation has no message record of its own, so the requester and the command line
        // fill the sender and payload fields, and the filter and the printing need no separate
        // type for it.
        traffic.wire.senderAppID = orEmpty(requester);
        traffic.wire.payload = orEmpty(commandLine);
        return true;
    }
    return false;
}

// A NameOwnerChanged of the bus driver itself; any other sender could lie.
void readOwnerChange(sd_bus_message* message, NameOwners& owners) {
    if (sd_bus_message_is_signal(message, kDriverInterface, "NameOwnerChanged") <= 0) return;
    if (std::strcmp(orEmpty(sd_bus_message_get_sender(message)), kDriverName) != 0) return;
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0) return;
    owners.ownerChanged(orEmpty(name), orEmpty(oldOwner), orEmpty(newOwner));
}

// Waits for the connection or a signal until `deadline`; false on a signal.
bool waitForBus(sd_bus* bus, int signalFd, std::optional<Clock::time_point> deadline) {
    // To poll, -1 means waiting without limit; it stays so when neither the bus nor a deadline
    // sets a time.
    int timeoutMs = -1;
    uint64_t busTimeout = 0;
    // sd-bus reports an absolute time here, with UINT64_MAX for none. It is not converted; the
    // wait is cut to 100 ms instead, so that sd_bus_process soon runs again.
    if (sd_bus_get_timeout(bus, &busTimeout) > 0 && busTimeout != UINT64_MAX) timeoutMs = 100;
    if (deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        // A deadline already past gives 0, since a negative number would make poll wait forever.
        const int untilDeadline = static_cast<int>(std::max<decltype(left)>(left, 0));
        // The shorter wait wins, but -1 has to be tested first because min would choose it: -1
        // with 2500 ms left gives 2500, and 100 with 2500 left gives 100.
        timeoutMs = timeoutMs < 0 ? untilDeadline : std::min(timeoutMs, untilDeadline);
    }
    const int events = sd_bus_get_events(bus);
    // A zero or negative answer from sd_bus_get_events still leaves the connection watched for
    // input.
    pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(events > 0 ? events : POLLIN), 0},
                     {signalFd, POLLIN, 0}};
    // A failed poll, such as one interrupted by a signal handler, counts as a wake-up; the
    // caller's loop checks its limits and the bus again.
    if (poll(fds, 2, timeoutMs) < 0) return true;
    return (fds[1].revents & POLLIN) == 0;
}

}  // namespace

int runMonitor(const MonitorSettings& settings, int signalFd,
               const std::function<void(const std::string&)>& print,
               const std::function<void()>& ready, std::string* error) {
    BusPtr bus = openMonitorConnection(error);
    if (!bus || !becomeMonitor(bus.get(), error)) return kExitNoAnswer;
    NameOwners owners;
    // Owner changes that arrive meanwhile wait on the monitor's connection and are applied in the
    // loop, after this first picture.
    learnOwners(owners);
    ready();
    const Moment start = momentNow();
    std::optional<Clock::time_point> deadline;
    if (settings.timeoutSec > 0) {
        // Going through a double keeps fractions of a second: 1.5 sets the deadline 1500 ms ahead.
        deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(settings.timeoutSec));
    }
    long printed = 0;
    for (;;) {
        // Both limits are checked on every round, also after a wait or a message that was not
        // printed, so a busy bus cannot hold off the deadline.
        if (settings.count > 0 && printed >= settings.count) return kExitYes;
        if (deadline && Clock::now() >= *deadline) return kExitYes;
        sd_bus_message* raw = nullptr;
        const int r = sd_bus_process(bus.get(), &raw);
        if (r < 0) {
            *error = "the bus connection failed: " + std::string(std::strerror(-r));
            return kExitNoAnswer;
        }
        const MessagePtr message(raw);
        if (!message) {
            // sd_bus_process can return a positive number without a message when it did work of
            // its own; more may be pending then, so only 0 leads to a wait.
            if (r == 0 && !waitForBus(bus.get(), signalFd, deadline)) return kExitYes;
            continue;
        }
        // sd-bus makes this signal itself when the connection ends; it does not come over the bus.
        if (sd_bus_message_is_signal(message.get(), kLocalInterface, "Disconnected") > 0) {
            *error = "the bus closed the connection";
            return kExitNoAnswer;
        }
        // For messages other than the driver's owner changes this returns before reading the body,
        // which leaves it unread for readTraffic.
        readOwnerChange(message.get(), owners);
        Traffic traffic;
        // The order matters: the filter looks at the traffic only once readTraffic has filled it.
        if (readTraffic(message.get(), traffic) && settings.filter.admits(traffic, owners)) {
            const Moment at = momentNow();
            if (settings.json) {
                print(trafficJson(traffic, owners, at));
            } else {
                const std::string stamp = timeStamp(settings.timeFormat, at, start);
                // A time format that yields no stamp must not leave a leading space on the line.
                print((stamp.empty() ? "" : stamp + " ") + describeTraffic(traffic, owners));
            }
            // Only printed messages count towards settings.count, not those the filter turned
            // down.
            ++printed;
        }
    }
}

}  // namespace kestrel
