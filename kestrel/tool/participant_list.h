// `kestrel who`: the participants on the bus, from the bus driver (names,
// owners, process ids) and from each participant's read-only properties (its
// role). One thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kestrel::tool {

struct ParticipantEntry {
    std::string appID;
    pid_t pid = 0;        // 0 when the bus does not say
    std::string busName;  // the well-known name of the id
    bool isService = false;
    bool isRouter = false;  // a Trellis instance
};

// Everyone who holds a participant's name, by application id; false when
// the bus cannot be asked (reason in *error).
bool listParticipants(std::vector<ParticipantEntry>& participants, std::string* error);

// A table with a heading line: application id, process id, role ("service",
// "router", both, or "-") and bus name, in aligned columns; an id with a
// space or a control character is quoted.
std::vector<std::string> participantTable(const std::vector<ParticipantEntry>& participants);

}  // namespace kestrel::tool
