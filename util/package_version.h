// The file version text "a.b.c.d" taken from package metadata: the JSON of an
// ELF .note.package note, whose "version" field is a distribution version such
// as "1.2.3-4+deb12u1". Used by FileUtils::GetFileVersionString. Stateless.
#pragma once

#include <string>

namespace trellis {

// The first four runs of decimal digits of the "version" field, joined by
// "."; missing runs are 0. False, `out` untouched, when the text is not a JSON
// object with a string "version" holding at least one digit, or when one of
// the four numbers is above 65535.
bool versionTextFromPackageMetadata(const std::string& json, std::u16string& out);

}  // namespace trellis
