// Reading the first bytes of a small regular file, for the texts the log
// header shows (os-release, the stored language preference). Stateless.
#pragma once

#include <cstddef>
#include <string>

namespace brio {

enum class LinkPolicy { Follow, Refuse };

// Reads at most `maxBytes` from the start of the regular file at `path` into
// `out`. False, `out` untouched, when the file cannot be opened, is not a
// regular file (a FIFO would block), or a read fails. With LinkPolicy::Refuse
// a symbolic link as the last path element is not opened.
bool readFileHead(const std::string& path, std::size_t maxBytes, LinkPolicy links,
                  std::string& out);

}  // namespace brio
