// Fresh temporary folders for tests.
#include "tests/support/temporary_folder.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace trellis::test {

// Picks the base folder, makes a uniquely named folder in it and deletes that with the object; an
// empty member marks a failed creation, which leaves the destructor nothing to remove.
std::string userTemporaryFolder() {
    const char* configured = std::getenv("TMPDIR");
    std::string folder = configured != nullptr && configured[0] == '/' ? configured : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

TemporaryFolder::TemporaryFolder(const std::string& prefix) {
    std::string pattern = userTemporaryFolder() + "/" + prefix + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp writes the chosen name over the six X in place, so it needs a writable, terminated
    // buffer.
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) return;
    char resolved[PATH_MAX];
    folder = realpath(buffer.data(), resolved) != nullptr ? resolved : buffer.data();
}

TemporaryFolder::~TemporaryFolder() {
    if (folder.empty()) return;
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace trellis::test
