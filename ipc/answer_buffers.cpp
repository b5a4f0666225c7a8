// The bounded store of allocated query answers.
#include "ipc/answer_buffers.h"

namespace trellis {

const char16_t* AnswerBuffers::keep(std::u16string text) {
    auto answer = std::make_unique<const std::u16string>(std::move(text));
    const char16_t* stable = answer->c_str();
    std::lock_guard<std::mutex> lock(guard);
    kept.push_back(std::move(answer));
    if (kept.size() > kKeptAnswers) kept.pop_front();
    return stable;
}

}  // namespace trellis
