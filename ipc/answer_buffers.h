// AnswerBuffers: keeps the allocated answers of the path and process-id
// queries alive after processMessage returns them. The host gets no release
// function for an answer (it copies answers, as every text crossing the host
// boundary is borrowed), so the buffers are kept here instead: the latest
// kKeptAnswers of them stay valid, older ones are freed, and so memory stays
// bounded however many queries the host asks. Owned by the applet singleton;
// any host thread may use it.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace trellis {

class AnswerBuffers {
public:
    static constexpr std::size_t kKeptAnswers = 256;

    // A stable NUL-terminated copy of `text`, valid until kKeptAnswers more
    // answers have been kept or the owner is destroyed.
    const char16_t* keep(std::u16string text);

private:
    std::mutex guard;
    std::deque<std::unique_ptr<const std::u16string>> kept;
};

}  // namespace trellis
