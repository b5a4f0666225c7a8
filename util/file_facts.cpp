// File facts through lstat and realpath.
#include "util/file_facts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace trellis {
namespace {

struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};

}  // namespace

FileFacts fileFactsOf(const std::string& path) {
    FileFacts facts;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return facts;
    facts.exists = true;
    facts.isFolder = S_ISDIR(status.st_mode);
    facts.isLink = S_ISLNK(status.st_mode);
    facts.owner = status.st_uid;
    facts.mode = status.st_mode & 07777;
    return facts;
}

bool resolvedPathOf(const std::string& path, std::string& out) {
    const std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
    if (resolved == nullptr) return false;
    out = resolved.get();
    return true;
}

uint32_t effectiveUser() { return ::geteuid(); }

}  // namespace trellis
