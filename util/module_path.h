// The file name of the loaded module (shared library or executable) that
// contains a given address, absolute, as UTF-16. Used by the attach hook to
// find Trellis's own folder.
#pragma once

#include <string>

namespace trellis {

// Empty when the address belongs to no loaded module.
std::u16string moduleFileNameOf(const void* address);

// The text before the last '/', or the whole text when it has none.
std::u16string folderOf(const std::u16string& path);

}  // namespace trellis
