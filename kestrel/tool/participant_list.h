// `kestrel who`: the participants on the bus, from the bus driver (names,
// owners, process ids) and from each participant's read-only properties (its
// role), all asked at once with one overall time-out. One thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel {

struct ParticipantEntry {
    std::string appID;
    pid_t pid = 0;          // 0 when the bus does not say
    std::string busName;    // the well-known name of the id
    bool answered = false;  // it answered in time (with its role, or an error)
    bool isService = false;
    bool isRouter = false;  // a Trellis instance
};

// How long all participants together may take to tell their roles.
inline constexpr uint64_t kRoleTimeoutUsec = 1'000'000;

// Everyone who holds a participant's name, by application id; false when
// the bus cannot be asked (reason in *error).
bool listParticipants(std::vector<ParticipantEntry>& participants, std::string* error);

// "service", "router", "service,router", "-" (an application: no role, or no
// properties) or "?" (it did not answer in time).
std::string roleOf(const ParticipantEntry& participant);

// A table with a heading line: application id, process id, role and bus
// name, in aligned columns; every text as shownText() writes it.
std::vector<std::string> participantTable(const std::vector<ParticipantEntry>& participants);

// One JSON object for the participant, named as the table's columns:
// applicationID, pid, role, busName.
std::string participantJson(const ParticipantEntry& participant);

}  // namespace kestrel
