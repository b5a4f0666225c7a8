// The six application queries the host asks through processMessage
// ("getAppPathLen", "getAppPath", "launchApp", "isAppInstalled",
// "isAppRunning", "getProcessId"), answered through the messaging library.
// Runs on the host's thread.
#pragma once

#include <string>

#include "trellis/trellis_host.h"

namespace trellis {

class KestrelWrapperInterface;

class AnswerBuffers;

// True when `message` names a query (exactly, case-sensitive); `answer` then
// holds the reply: a constant text, or for the path and process-id queries a
// text handed out through `buffers` (with its release function in `*release`
// when the host gave a slot). A missing binding or entry point answers the
// empty text.
bool answerApplicationQuery(const KestrelWrapperInterface* ipc, const std::u16string& message,
                            const std::u16string& xmlData, AnswerBuffers& buffers,
                            HostReleaseFn* release, const char16_t*& answer);

// Longest path answered, in UTF-16 units; longer lengths are capped.
inline constexpr int32_t kMaxAppPathLength = 32767;

}  // namespace trellis
