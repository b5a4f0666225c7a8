// Masking of credential elements in a log message: the content of every
// element named by the secret keys becomes "****". Used by the record line.
#pragma once

#include <string>
#include <vector>

namespace brio {

// Appends the eight element names whose content is masked.
void loadSecretKeys(std::vector<std::u16string>& secretKeys);

// The message with the content of each element named in `secretKeys`
// (case-insensitive for A-Z) masked; tags and empty elements unchanged.
std::u16string scrubSecrets(const std::vector<std::u16string>& secretKeys,
                            const std::u16string& message);

}  // namespace brio
