// Allocated query answers: released by the host, or kept in a bounded store.
#include "ipc/answer_buffers.h"

#include <algorithm>

namespace trellis {
namespace {

// The release function handed out with an allocated answer.
void releaseAllocatedAnswer(const char16_t* answer) { delete[] answer; }

}  // namespace

const char16_t* AnswerBuffers::handOut(const std::u16string& text, HostReleaseFn* release) {
    if (release == nullptr) return keep(text);
    auto* buffer = new char16_t[text.size() + 1];
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = u'\0';
    *release = &releaseAllocatedAnswer;
    return buffer;
}

const char16_t* AnswerBuffers::keep(const std::u16string& text) {
    auto answer = std::make_unique<const std::u16string>(text);
    const char16_t* stable = answer->c_str();
    const MutexLock lock(guard);
    kept.push_back(std::move(answer));
    if (kept.size() > kKeptAnswers) kept.pop_front();
    return stable;
}

}  // namespace trellis
