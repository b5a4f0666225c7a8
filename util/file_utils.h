// FileUtils: deleting a file with an immutable-flag retry, the product's
// installation folder, and a file's version text, as static operations of
// the class they log under. Stateless; RemoveFile logs through the utility
// log function with category "FileUtils", the others log nothing.
#pragma once

#include <string>

namespace trellis {

struct FileUtils {
    // True when the file is gone (deleted now, or absent from the start). A file
    // whose unlink fails with EACCES/EPERM and that carries the immutable flag
    // has the flag cleared and is deleted once more.
    static bool RemoveFile(const std::u16string& path);

    // "/opt/Veltrix/Veltrix Tessera". False, `out` untouched, when unavailable.
    static bool GetProductFolder(std::u16string& out);

    // "a.b.c.d" from the ELF note .note.package (JSON with a "version" field):
    // its first four runs of digits, missing ones 0. False, `out` untouched, for a
    // file without the note or a number above 65535.
    static bool GetFileVersionString(std::u16string path, std::u16string& out);
};

}  // namespace trellis
