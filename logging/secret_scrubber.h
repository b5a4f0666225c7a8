// Masking of credentials in a log message: the content of every element
// named by the secret keys, and the value of every attribute or member of
// those names, as they stand or in escaped markup (the forms are listed in
// secret_scrubber.cpp), becomes "****". Used by the record line; stateless,
// safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace brio {

// Appends the eight element names whose content is masked.
void loadSecretKeys(std::vector<std::u16string>& secretKeys);

// The message with every form of each key of `secretKeys` (names
// case-insensitive for A-Z) masked; tags, names and empty values unchanged.
std::u16string scrubSecrets(const std::vector<std::u16string>& secretKeys,
                            const std::u16string& message);

// The same without a copy when nothing is masked: `message` itself then,
// otherwise `scratch`, made the masked copy.
const std::u16string& scrubbedMessage(const std::vector<std::u16string>& secretKeys,
                                      const std::u16string& message, std::u16string& scratch);

// The same masking done in place on text[from, end), for a message that has
// already been appended to the end of a longer text; nothing before `from` is
// read or changed.
void scrubSecretsInPlace(const std::vector<std::u16string>& secretKeys, std::u16string& text,
                         std::size_t from);

}  // namespace brio
