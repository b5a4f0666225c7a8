// The pair announced by the latest started-up notice: written on the
// messaging library's thread, read on the host's. One small lock of its own
// makes a notice's id and version change together, so a reader gets both
// from one notice.
#include "routing/message_router.h"

namespace trellis {

void MessageRouter::recordStartedUpPair(const std::u16string* appID,
                                        const std::u16string* appVersion) {
    const std::lock_guard<std::mutex> locked(startedUpLock);
    if (appID != nullptr) startedUpAppID = *appID;
    if (appVersion != nullptr) startedUpAppVersion = *appVersion;
}

bool MessageRouter::startedUpVersionFor(const std::u16string& targetID,
                                        std::u16string& version) const {
    const std::lock_guard<std::mutex> locked(startedUpLock);
    if (targetID != startedUpAppID) return false;
    version = startedUpAppVersion;
    return true;
}

}  // namespace trellis
