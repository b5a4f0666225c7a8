// The participants on the bus, and their table.
#include "kestrel/tool/participant_list.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kestrel/bus_handles.h"
#include "kestrel/bus_names.h"
#include "kestrel/tool/call_batch.h"
#include "kestrel/tool/json_text.h"
#include "kestrel/tool/output_text.h"

namespace kestrel {
namespace {

// Builds the list of bus participants and renders it as a table or as JSON. The names come first,
// in one blocking call; then two calls for each participant, process id and properties, are queued
// in one batch and awaited together, so one silent peer doesn't delay the others in turn. The
// replies are matched to their entries by index and the entries sorted at the end. roleOf() gives
// both renderings the same role text.
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kNoReply = "org.freedesktop.DBus.Error.NoReply";
constexpr const char* kTimedOut = "org.freedesktop.DBus.Error.Timeout";

std::vector<std::string> busNames(sd_bus* bus, std::string* error) {
    sd_bus_message* reply = nullptr;
    BusError failure;
    const int r = sd_bus_call_method(bus, kDriverName, kDriverPath, kDriverInterface, "ListNames",
                                     failure.get(), &reply, "");
    // The bus's own message is preferred; without one the text comes from the negative errno in r.
    if (r < 0) {
        *error = std::string("the bus does not list its names: ") +
                 (*failure.message() != '\0' ? failure.message() : std::strerror(-r));
        return {};
    }
    const MessagePtr message(reply);
    std::vector<std::string> names;
    char** list = nullptr;
    if (sd_bus_message_read_strv(message.get(), &list) < 0 || list == nullptr) return names;
    // The caller of sd_bus_message_read_strv() owns the array and each string in it, so each is
    // freed once copied, and the array after the loop.
    for (char** name = list; *name != nullptr; ++name) {
        names.emplace_back(*name);
        std::free(*name);
    }
    std::free(list);
    return names;
}

// IsService and IsRouter from a GetAll reply; false when the reply is not
// an a{sv} (a participant may answer anything).
bool readRole(sd_bus_message* reply, ParticipantEntry& entry) {
    // On false, entry may already hold one of the two flags, so callers pass a copy that they can
    // discard.
    if (reply == nullptr || sd_bus_message_is_method_error(reply, nullptr) > 0) return false;
    if (sd_bus_message_enter_container(reply, 'a', "{sv}") <= 0) return false;
    for (;;) {
        const int r = sd_bus_message_enter_container(reply, 'e', "sv");
        if (r < 0) return false;
        if (r == 0) break;
        const char* name = nullptr;
        if (sd_bus_message_read(reply, "s", &name) < 0) return false;
        const bool service = std::strcmp(name, "IsService") == 0;
        const bool router = std::strcmp(name, "IsRouter") == 0;
        int flag = 0;
        // A role property whose variant isn't a boolean falls through to the skip below and leaves
        // its flag unchanged, as do properties with other names.
        if ((service || router) && sd_bus_message_enter_container(reply, 'v', "b") > 0) {
            if (sd_bus_message_read(reply, "b", &flag) < 0) return false;
            sd_bus_message_exit_container(reply);
            (service ? entry.isService : entry.isRouter) = flag != 0;
        } else if (sd_bus_message_skip(reply, "v") < 0) {
            return false;
        }
        // Each dictionary entry must be left before the next can be entered.
        if (sd_bus_message_exit_container(reply) < 0) return false;
    }
    return sd_bus_message_exit_container(reply) >= 0;
}

std::string padded(const std::string& text, std::size_t width) {
    // Padding goes by displayed width, not bytes. A text wider than the column gets no blanks,
    // which also keeps the unsigned subtraction from wrapping.
    const std::size_t shown = displayWidth(text);
    return text + std::string(width > shown ? width - shown : 0, ' ');
}

}  // namespace

bool listParticipants(std::vector<ParticipantEntry>& participants, std::string* error) {
    int result = 0;
    BusPtr bus = openSessionBus(&result);
    if (!bus) {
        *error = "cannot connect to the session bus: " + std::string(std::strerror(-result));
        return false;
    }
    // busNames() reports failure only through this text, so an old message left in it would look
    // like a new failure.
    error->clear();
    const std::vector<std::string> names = busNames(bus.get(), error);
    if (!error->empty()) return false;

    std::vector<ParticipantEntry> found;
    CallBatch batch(bus.get(), kRoleTimeoutUsec);
    std::vector<std::pair<std::size_t, std::size_t>> calls;  // pid, properties
    for (const std::string& name : names) {
        // Names that give no application id aren't participants and get no calls.
        const auto appID = applicationIDOfName(name);
        if (!appID) continue;
        ParticipantEntry entry;
        entry.appID = *appID;
        entry.busName = name;
        found.push_back(entry);
        // Pushed in step with found, so calls[i] belongs to found[i] until the sort below; found
        // must not be reordered before the replies are read.
        calls.emplace_back(batch.call(kDriverName, kDriverPath, kDriverInterface,
                                      "GetConnectionUnixProcessID", name.c_str()),
                           batch.call(name, kObjectPath, kPropertiesInterface, "GetAll",
                                      kInterface));
    }
    batch.wait();
    for (std::size_t i = 0; i < found.size(); ++i) {
        sd_bus_message* pid = batch.reply(calls[i].first);
        uint32_t value = 0;
        // The pid stays 0 when the reply is absent, an error or not a number.
        if (pid != nullptr && batch.errorName(calls[i].first).empty() &&
            sd_bus_message_read(pid, "u", &value) > 0) {
            found[i].pid = static_cast<pid_t>(value);
        }
        // An error reply is an answer too: a client that serves no
        // properties is an application.
        const std::string failure = batch.errorName(calls[i].second);
        // NoReply and Timeout are errors that stand for silence, so they don't count as answers.
        // UnknownMethod, for example, does, and roleOf() then gives "-" instead of "?".
        found[i].answered =
            batch.reply(calls[i].second) != nullptr && failure != kNoReply && failure != kTimedOut;
        // The flags are read into a copy and taken over only when the whole reply parses, so a
        // malformed one can't leave half a role.
        ParticipantEntry role = found[i];
        if (failure.empty() && readRole(batch.reply(calls[i].second), role)) found[i] = role;
    }
    std::sort(found.begin(), found.end(), [](const ParticipantEntry& a, const ParticipantEntry& b) {
        return a.appID < b.appID;
    });
    // The caller's list is replaced only here and stays untouched on each failure above.
    participants = std::move(found);
    return true;
}

std::string roleOf(const ParticipantEntry& participant) {
    // This comes first because a silent participant also has both flags false and would otherwise
    // pass for an application.
    if (!participant.answered) return "?";
    if (participant.isService && participant.isRouter) return "service,router";
    if (participant.isService) return "service";
    if (participant.isRouter) return "router";
    return "-";
}

std::vector<std::string> participantTable(const std::vector<ParticipantEntry>& participants) {
    const std::vector<std::string> heading{"APPLICATION ID", "PID", "ROLE", "BUS NAME"};
    std::vector<std::vector<std::string>> rows{heading};
    for (const ParticipantEntry& participant : participants) {
        rows.push_back({shownText(participant.appID), std::to_string(participant.pid),
                        roleOf(participant), shownText(participant.busName)});
    }
    // The heading is one of the rows, so it sets a minimum width: "APPLICATION ID" has 14 columns,
    // and with shorter ids the PID column starts after 16.
    std::vector<std::size_t> widths(heading.size(), 0);
    for (const auto& row : rows) {
        for (std::size_t column = 0; column < row.size(); ++column) {
            widths[column] = std::max(widths[column], displayWidth(row[column]));
        }
    }
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        std::string line;
        // The last column is left out and appended unpadded, so lines carry no trailing blanks.
        for (std::size_t column = 0; column + 1 < row.size(); ++column)
            line += padded(row[column], widths[column] + 2);
        lines.push_back(line + row.back());
    }
    return lines;
}

std::string participantJson(const ParticipantEntry& participant) {
    // Ids and names go in as they are, without shownText(), so that its quoting doesn't become
    // part of the values.
    return jsonObject([&](JsonText& json) {
        json.field("applicationID", participant.appID)
            .field("pid", static_cast<int64_t>(participant.pid))
            .field("role", roleOf(participant))
            .field("busName", participant.busName);
    });
}

}  // namespace kestrel
