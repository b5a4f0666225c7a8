// Starting a program without a shell, detached from the caller: it runs in a
// session of its own and is not the caller's child, so nothing needs to reap
// it. Used by launchApp; any thread.
#pragma once

#include <string>
#include <vector>

namespace kestrel {

// Runs arguments[0] (a path) with `arguments` as its argv and the caller's
// environment. True once the program has been executed; false, with errno's
// text in *error, when it could not be.
bool spawnDetached(const std::vector<std::string>& arguments, std::string* error);

}  // namespace kestrel
