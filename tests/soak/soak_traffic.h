// The traffic of the soak run (trellis_soak): what the host thread sends
// through processMessage, message by message, and the list of messages the
// messaging-library double delivers on its own thread, with registration
// churn on both sides, feature requests, started-up notices, applet messages
// and the application queries. Two routes stay registered for the whole run,
// and the traffic counts what reaches them, so that a lost route shows.
// Value types; built once, then read by one thread each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/host_command.h"
#include "trellis/kestrel_wrapper.h"

namespace trellis::soak {

// The applet that registers for kInternalKeepType at the start, and the
// external application that registers for kExternalKeepType.
inline constexpr char16_t kKeeperApplet[] = u"soak.keeper";
inline constexpr char16_t kInternalKeepType[] = u"soak.keep.internal";
inline constexpr char16_t kExternalKeepType[] = u"soak.keep.external";
inline constexpr char kExternalKeeper[] = "soak.keeper.ext";
inline constexpr char kExternalKeeperVersion[] = "1";
// What the double answers a send that goes straight to kExternalKeeper:
// non-zero, so that a command the route should have taken answers
// "Undefined".
inline constexpr int32_t kDirectSendToKeeperResult = 7;

// The host's commands, one per index, cycling through the mix.
test::HostCommand hostCommand(uint64_t index);
// Whether hostCommand(index) goes to kInternalKeepType's keeper or through
// kExternalKeepType's route, so that its answer must be "Success".
bool mustSucceed(uint64_t index);

// The keeper's registration, sent once before the traffic starts.
test::HostCommand keeperRegistration();

// The messages the double delivers in a cycle, and how many of them go to
// kInternalKeepType (each must reach the keeper applet).
class KestrelTraffic {
public:
    KestrelTraffic();
    KestrelTraffic(const KestrelTraffic&) = delete;
    KestrelTraffic& operator=(const KestrelTraffic&) = delete;

    const std::vector<KestrelMessage>& messages() const { return records; }
    uint64_t keeperMessagesPerRound() const { return keeperMessages; }

private:
    struct Texts {
        std::u16string name;
        std::u16string payload;
        std::string peerAppID;
        std::string peerAppVersion;
    };
    void add(std::u16string type, std::u16string payload, std::string peer,
             std::string version = "2.0");

    std::vector<Texts> texts;
    std::vector<KestrelMessage> records;  // point into texts, filled once it is complete
    uint64_t keeperMessages = 0;
};

}  // namespace trellis::soak
