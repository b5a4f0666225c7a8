// RefusalLog: how often the records of turned-away messages are written, as
// journald limits a service's records. Each sender has, for each reason, an
// allowance of `burst` refusals with records per interval; the refusals past
// it are counted, and when the interval ends one record tells how many were
// left out ("N more refusals from :1.N suppressed"). So a flood leaves a
// handful of records and cannot push the log's history out, while another
// sender's first refusal is still written. Owned by the Endpoint and used on
// its thread under the connection lock, whose poll wakes for nextEnd().
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace kestrel {

// Why a message or a signal was turned away; each has its own allowance.
enum class Refusal : uint8_t {
    ClaimNotOwned,  // the sender does not own the application id it claims
    OtherUser,      // it runs as another user
    NotRouter,      // a forward from a connection that is no Trellis instance
    NotService,     // a forward to a participant that is not the service
    Malformed,      // arguments that cannot be read
    OverLimit,      // too many messages wait for their sender checks
    TooLarge,       // a text too large to wait for its sender checks at all
    ForgedOwner,    // a NameOwnerChanged signal that the bus did not send
};

class RefusalLog {
public:
    using Clock = std::chrono::steady_clock;
    // Allowances followed at once; refusals of further senders share one.
    static constexpr std::size_t kMaxSources = 256;

    // Every record is written until limits are set; an interval or a burst
    // of zero keeps it so. Setting them first writes the summaries due.
    RefusalLog() = default;
    void setLimits(Clock::duration interval, unsigned burst);

    // Counts one refusal of `sender` for `reason`: true when its records
    // are to be written, false when they are left out.
    bool admit(const std::string& sender, Refusal reason, Clock::time_point now);
    // Counts one refusal whose records are left out on other grounds (a
    // burst that one record already told of), so that the summary tells it.
    void countLeftOut(const std::string& sender, Refusal reason, Clock::time_point now);

    // Writes the summary of each interval that has ended by `now`.
    void writeEnded(Clock::time_point now);
    // Writes every summary due, ended or not; for a participant that closes.
    void writeAll();
    // When the first open interval ends; nullopt when none is open.
    std::optional<Clock::time_point> nextEnd() const;

private:
    struct Allowance {
        std::string sender;  // as the summary names it
        Clock::time_point ends;
        unsigned written = 0;
        uint64_t leftOut = 0;
    };

    bool limited() const { return interval > Clock::duration::zero() && burst > 0; }
    Allowance& allowanceOf(const std::string& sender, Refusal reason, Clock::time_point now);
    static void writeSummary(const Allowance& allowance);

    Clock::duration interval = Clock::duration::zero();
    unsigned burst = 0;
    std::unordered_map<std::string, Allowance> allowances;  // by sender and reason
    Clock::time_point firstEnd = Clock::time_point::max();
};

}  // namespace kestrel
