// Path texts of the log file target: the folder and file-name parts of a
// path, its extension, a changed extension, a joined name. Paths are UTF-16
// with "/" between elements. Pure text operations; any thread.
#pragma once

#include <string>

namespace brio {

// Everything before the last "/" ("" when there is none).
std::u16string folderPart(const std::u16string& path);

// Everything after the last "/" (the whole text when there is none).
std::u16string fileNamePart(const std::u16string& path);

// The text from the last "." of the file-name part to the end, "" when the
// file name has no "." (a "." in a folder name is not an extension).
std::u16string extensionOf(const std::u16string& path);

// The path without extensionOf(path).
std::u16string withoutExtension(const std::u16string& path);

// The path with its extension replaced by `extension` (which starts with
// "."), or added when it has none. False, `out` untouched, for an empty file
// name.
bool replaceExtension(const std::u16string& path, const std::u16string& extension,
                      std::u16string& out);

// The path with its file-name part replaced by `name`. False, `out`
// untouched, when the path has no folder part or `name` is empty.
bool replaceFileName(const std::u16string& path, const std::u16string& name, std::u16string& out);

// `folder` and `name` with exactly one "/" between them. False, `out`
// untouched, when either is empty or `name` holds a "/".
bool joinPath(const std::u16string& folder, const std::u16string& name, std::u16string& out);

}  // namespace brio
