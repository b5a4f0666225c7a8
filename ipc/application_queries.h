// The six application queries the host asks through processMessage
// ("getAppPathLen", "getAppPath", "launchApp", "isAppInstalled",
// "isAppRunning", "getProcessId"), answered through the messaging library.
// Runs on the host's thread.
#pragma once

#include <string>


namespace trellis {

class KestrelWrapperInterface;

class AnswerBuffers;

// True when `message` names a query (exactly, case-sensitive); `answer` then
// holds the reply: a constant text, or for the path and process-id queries a
// text kept in `buffers`. A missing binding or entry point answers the empty
// text.
bool answerApplicationQuery(const KestrelWrapperInterface* ipc, const std::u16string& message,
                            const std::u16string& xmlData, AnswerBuffers& buffers,
                            const char16_t*& answer);

// Longest path answered, in UTF-16 units; longer lengths are capped.
inline constexpr int32_t kMaxAppPathLength = 32767;

}  // namespace trellis
