// The product language code shown in the log header: the user's stored
// preference, else one derived from the POSIX locale.
#pragma once

#include <string>

namespace brio {

// Always true; writes a code such as "en_US" into `out`.
bool languagePreference(std::u16string& out);

}  // namespace brio
