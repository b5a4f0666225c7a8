// The allowances of refusal records and their summaries.
#include "kestrel/refusal_log.h"

#include <algorithm>

#include "kestrel/kestrel_log.h"

namespace kestrel {
namespace {

// Counts refusals per sender and reason, and decides which of them get records. Both admit and
// countLeftOut reach their entry through allowanceOf, which opens or restarts its interval;
// writeEnded and writeAll write the summaries and drop the entries. With entries open, firstEnd is
// never later than the earliest of their ends, which lets writeEnded return without a scan while
// nothing is due.
constexpr int32_t Warn = trellis::LogLevel::Warn;

constexpr const char16_t* kCategory = u"KestrelEndpoint";
// Past kMaxSources, every further sender's refusals count here.
constexpr const char* kOtherSenders = "other senders";

std::string keyOf(const std::string& sender, Refusal reason) {
    // The reason is always exactly the first byte, so allowanceOf gets the sender back with
    // substr(1).
    std::string key(1, static_cast<char>(reason));
    return key.append(sender);
}

}  // namespace

void RefusalLog::setLimits(Clock::duration newInterval, unsigned newBurst) {
    // Open intervals were counted under the old limits, so they are summed up and dropped before
    // the new ones apply.
    writeAll();
    interval = newInterval;
    burst = newBurst;
}

bool RefusalLog::admit(const std::string& sender, Refusal reason, Clock::time_point now) {
    if (!limited()) return true;
    Allowance& allowance = allowanceOf(sender, reason, now);
    // With a burst of 10, the tenth refusal of an interval still gets its record and the eleventh
    // is only counted.
    if (allowance.written < burst) {
        ++allowance.written;
        return true;
    }
    ++allowance.leftOut;
    return false;
}

void RefusalLog::countLeftOut(const std::string& sender, Refusal reason, Clock::time_point now) {
    if (limited()) ++allowanceOf(sender, reason, now).leftOut;
}

// An interval starts with the first refusal after the last one ended. One
// that ended while the thread was too busy to notice is summed up first.
RefusalLog::Allowance& RefusalLog::allowanceOf(const std::string& sender, Refusal reason,
                                               Clock::time_point now) {
    std::string key = keyOf(sender, reason);
    auto found = allowances.find(key);
    // Senders already followed keep their own allowance when the map is full. The shared entry is
    // also kept per reason, so the map can pass kMaxSources by one entry for each reason.
    if (found == allowances.end() && allowances.size() >= kMaxSources) {
        key = keyOf(kOtherSenders, reason);
        found = allowances.find(key);
    }
    if (found != allowances.end() && now >= found->second.ends) {
        writeSummary(found->second);
        found->second.ends = now + interval;
        found->second.written = 0;
        found->second.leftOut = 0;
        // The minimum may keep the end that has just passed; the next writeEnded then scans and
        // sets firstEnd right.
        firstEnd = std::min(firstEnd, found->second.ends);
    }
    if (found == allowances.end()) {
        Allowance fresh;
        fresh.sender = key.substr(1);
        fresh.ends = now + interval;
        found = allowances.emplace(std::move(key), std::move(fresh)).first;
        firstEnd = std::min(firstEnd, found->second.ends);
    }
    return found->second;
}

void RefusalLog::writeEnded(Clock::time_point now) {
    if (now < firstEnd) return;
    firstEnd = Clock::time_point::max();
    for (auto it = allowances.begin(); it != allowances.end();) {
        if (now >= it->second.ends) {
            writeSummary(it->second);
            // erase gives the following entry, so the loop steps forward itself only when an entry
            // stays.
            it = allowances.erase(it);
        } else {
            firstEnd = std::min(firstEnd, it->second.ends);
            ++it;
        }
    }
}

void RefusalLog::writeAll() {
    for (const auto& entry : allowances) writeSummary(entry.second);
    allowances.clear();
    firstEnd = Clock::time_point::max();
}

std::optional<RefusalLog::Clock::time_point> RefusalLog::nextEnd() const {
    if (allowances.empty()) return std::nullopt;
    // This may already lie in the past after allowanceOf restarted an interval, which only makes
    // the caller wake early.
    return firstEnd;
}

void RefusalLog::writeSummary(const Allowance& allowance) {
    if (allowance.leftOut == 0) return;
    log(Warn, kCategory, u"%llu more refusals from %hs suppressed",
        static_cast<unsigned long long>(allowance.leftOut), allowance.sender.c_str());
}

}  // namespace kestrel
