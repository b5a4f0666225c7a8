// TemporaryFolder: a fresh folder below the user's temporary folder ($TMPDIR
// when it holds an absolute path, else /tmp), removed with all its contents
// when the object goes. One owner; not shared between threads.
#pragma once

#include <string>

namespace trellis::test {

class TemporaryFolder {
public:
    // Creates "<tmp>/<prefix>XXXXXX" with mode 0700; path() is empty when
    // that failed.
    explicit TemporaryFolder(const std::string& prefix = "trellis-test-");
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    // Absolute and free of symbolic links, without a trailing '/'.
    const std::string& path() const { return folder; }

private:
    std::string folder;
};

// The user's temporary folder as above, without a trailing '/'.
std::string userTemporaryFolder();

}  // namespace trellis::test
