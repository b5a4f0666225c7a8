// Finds one note in an ELF file on disk, for the file version text of
// FileUtils. Reads with bounds checks throughout: a truncated or malformed
// file is "no note", never a crash. Stateless, any thread.
#pragma once

#include <cstdint>
#include <string>

namespace trellis {

// The descriptor of the first note with `owner` and `type` in the file's
// SHT_NOTE sections, or, when the file has no section headers, in its
// PT_NOTE segments. Native byte order, 32- or 64-bit ELF. False, `desc`
// untouched, when the file cannot be read or holds no such note.
bool readElfNote(const char* path, const char* owner, uint32_t type, std::string& desc);

}  // namespace trellis
