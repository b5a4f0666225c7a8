// The participants on the bus, and their table.
#include "kestrel/tool/participant_list.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kestrel/bus_handles.h"
#include "kestrel/bus_names.h"
#include "util/quoted_text.h"

namespace kestrel::tool {
namespace {

// How long a participant may take to say its role.
constexpr uint64_t kPropertyTimeoutUsec = 1'000'000;

std::vector<std::string> busNames(sd_bus* bus, std::string* error) {
    sd_bus_message* reply = nullptr;
    BusError failure;
    const int r = sd_bus_call_method(bus, kDriverName, kDriverPath, kDriverInterface, "ListNames",
                                     failure.get(), &reply, "");
    if (r < 0) {
        *error = std::string("the bus does not list its names: ") +
                 (*failure.message() != '\0' ? failure.message() : std::strerror(-r));
        return {};
    }
    const MessagePtr message(reply);
    std::vector<std::string> names;
    char** list = nullptr;
    if (sd_bus_message_read_strv(message.get(), &list) < 0 || list == nullptr) return names;
    for (char** name = list; *name != nullptr; ++name) {
        names.emplace_back(*name);
        std::free(*name);
    }
    std::free(list);
    return names;
}

// A boolean property of the participant at `busName`; false when it does
// not answer in time.
bool flagProperty(sd_bus* bus, const std::string& busName, const char* property) {
    BusError failure;
    int value = 0;
    if (sd_bus_get_property_trivial(bus, busName.c_str(), kObjectPath, kInterface, property,
                                    failure.get(), 'b', &value) < 0) {
        return false;
    }
    return value != 0;
}

std::string roleOf(const ParticipantEntry& participant) {
    if (participant.isService && participant.isRouter) return "service,router";
    if (participant.isService) return "service";
    if (participant.isRouter) return "router";
    return "-";
}

// An id as it stands, or quoted when it holds a space or a control character.
std::string printableID(const std::string& appID) {
    const bool plain = !appID.empty() && std::none_of(appID.begin(), appID.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= ' ' || byte == 0x7F || c == '"';
    });
    return plain ? appID : trellis::quoted(appID);
}

std::string padded(const std::string& text, std::size_t width) {
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

}  // namespace

bool listParticipants(std::vector<ParticipantEntry>& participants, std::string* error) {
    int result = 0;
    BusPtr bus = openSessionBus(&result);
    if (!bus) {
        *error = "cannot connect to the session bus: " + std::string(std::strerror(-result));
        return false;
    }
    sd_bus_set_method_call_timeout(bus.get(), kPropertyTimeoutUsec);
    error->clear();
    const std::vector<std::string> names = busNames(bus.get(), error);
    if (!error->empty()) return false;
    participants.clear();
    for (const std::string& name : names) {
        const auto appID = applicationIDOfName(name);
        if (!appID) continue;
        ParticipantEntry entry;
        entry.appID = *appID;
        entry.busName = name;
        entry.pid = connectionProcess(bus.get(), name).value_or(0);
        entry.isService = flagProperty(bus.get(), name, "IsService");
        entry.isRouter = flagProperty(bus.get(), name, "IsRouter");
        participants.push_back(entry);
    }
    std::sort(participants.begin(), participants.end(),
              [](const ParticipantEntry& a, const ParticipantEntry& b) {
                  return a.appID < b.appID;
              });
    return true;
}

std::vector<std::string> participantTable(const std::vector<ParticipantEntry>& participants) {
    const std::vector<std::string> heading{"APPLICATION ID", "PID", "ROLE", "BUS NAME"};
    std::vector<std::vector<std::string>> rows{heading};
    for (const ParticipantEntry& participant : participants) {
        rows.push_back({printableID(participant.appID), std::to_string(participant.pid),
                        roleOf(participant), participant.busName});
    }
    std::vector<std::size_t> widths(heading.size(), 0);
    for (const auto& row : rows) {
        for (std::size_t column = 0; column < row.size(); ++column) {
            widths[column] = std::max(widths[column], row[column].size());
        }
    }
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t column = 0; column + 1 < row.size(); ++column)
            line += padded(row[column], widths[column] + 2);
        lines.push_back(line + row.back());
    }
    return lines;
}

}  // namespace kestrel::tool
