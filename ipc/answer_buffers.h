// AnswerBuffers: hands the allocated answers of the path and process-id
// queries to the host. A host that gives processMessage a release slot gets
// each such answer as a buffer of its own and a release function that frees
// it; for a host that gives no slot the buffers are kept here instead (the
// latest kKeptAnswers stay valid, older ones are freed), so memory stays
// bounded either way. Owned by the applet singleton; any host thread may use
// it.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "trellis/trellis_host.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace trellis {

class AnswerBuffers {
public:
    static constexpr std::size_t kKeptAnswers = 256;

    // A NUL-terminated copy of `text` for the host. With a slot, the host
    // owns the copy and `*release` frees it; without one, the copy stays
    // valid until kKeptAnswers more answers have been kept or the owner is
    // destroyed.
    const char16_t* handOut(const std::u16string& text, HostReleaseFn* release);

private:
    const char16_t* keep(const std::u16string& text);

    Mutex guard;
    std::deque<std::unique_ptr<const std::u16string>> kept GUARDED_BY(guard);
};

}  // namespace trellis
