// eventually: polls a condition until it holds or a timeout passes, for the
// tests that wait on other processes. Any thread.
#pragma once

#include <chrono>
#include <functional>

namespace trellis::test {

// Polls `condition` every 20 ms until it holds; false after `timeout`.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace trellis::test
