// Credential masking. Keys are applied one after the other in list order to
// the text as the earlier keys left it. For each key every element is masked:
// an opening tag pairs with the next closing tag after it, and an opening tag
// with no closing tag after it (a message cut short) is masked to the end, so
// that no credential is written in the clear. Tags match only as "<key>" and
// "</key>", folding A-Z to lower case; an element with attributes is not one.
#include "logging/secret_scrubber.h"

#include <cstdint>

#include "logging/unit_search.h"

namespace brio {
namespace {

constexpr char16_t kMask[] = u"****";
constexpr std::size_t kMaskLength = 4;

char16_t foldAsciiUpper(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

// True when text[pos..] starts with "<key>" (or "</key>" when closing),
// comparing the text folded to lower case with the key as it stands.
bool tagAt(const std::u16string& text, std::size_t pos, const std::u16string& key, bool closing) {
    const std::size_t length = key.size() + (closing ? 3 : 2);
    if (pos > text.size() || text.size() - pos < length || text[pos] != u'<') {
        return false;
    }
    std::size_t at = pos + 1;
    if (closing && text[at++] != u'/') {
        return false;
    }
    for (char16_t k : key) {
        if (foldAsciiUpper(text[at++]) != k) {
            return false;
        }
    }
    return text[at] == u'>';
}

std::size_t findTag(const std::u16string& text, std::size_t from, const std::u16string& key,
                    bool closing) {
    for (std::size_t pos = findUnit(text, from, u'<'); pos != std::u16string::npos;
         pos = findUnit(text, pos + 1, u'<')) {
        if (tagAt(text, pos, key, closing)) {
            return pos;
        }
    }
    return std::u16string::npos;
}

// Length of the name of the tag that starts at text[pos] ('<'), when a '>'
// ends it within `longest` units; npos otherwise. Lets most tags be told from
// every key by length alone.
std::size_t tagNameLength(const std::u16string& text, std::size_t pos, std::size_t longest) {
    const std::size_t limit = text.size() - pos - 1 < longest + 1 ? text.size() : pos + longest + 2;
    for (std::size_t at = pos + 1; at < limit; ++at) {
        if (text[at] == u'>') {
            return at - pos - 1;
        }
    }
    return std::u16string::npos;
}

// Which keys have an opening tag in the text, bit i for key i; with more keys
// than bits, all count as present. Masking keeps every tag and writes only
// '*' between a '>' and a '<', so for names without those characters a key
// absent here stays absent after the earlier keys' masking; most messages,
// with no credential element, then cost one pass over their '<'.
using KeySet = uint64_t;
constexpr std::size_t kKeySetWidth = 64;

KeySet keysWithOpeningTag(const std::vector<std::u16string>& keys, const std::u16string& text,
                          std::size_t from) {
    if (keys.size() > kKeySetWidth) {
        return ~KeySet{0};  // too many to tell apart: try them all
    }
    std::size_t longest = 0;
    for (const std::u16string& key : keys) {
        longest = key.size() > longest ? key.size() : longest;
    }
    KeySet present = 0;
    for (std::size_t pos = findUnit(text, from, u'<'); pos != std::u16string::npos;
         pos = findUnit(text, pos + 1, u'<')) {
        const std::size_t nameLength = tagNameLength(text, pos, longest);
        if (nameLength == std::u16string::npos) {
            continue;
        }
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i].size() == nameLength && tagAt(text, pos, keys[i], false)) {
                present |= KeySet{1} << i;
            }
        }
    }
    return present;
}

bool isPresent(KeySet present, std::size_t key) {
    return key >= kKeySetWidth || (present & (KeySet{1} << key)) != 0;
}

// Masks every element of `key` in text[from, end). The masked text is built in
// `scratch` in one pass and copied back once, rather than shifting the rest of
// the text for every element. What follows a closing tag is searched as it
// stands, so this is the same as replacing element by element.
void maskElements(const std::u16string& key, std::u16string& text, std::size_t from,
                  std::u16string& scratch) {
    const std::size_t openLength = key.size() + 2;
    const std::size_t closeLength = key.size() + 3;
    scratch.clear();
    std::size_t copied = from;  // text[from, copied) is in scratch, masked
    std::size_t searchFrom = from;
    for (;;) {
        const std::size_t open = findTag(text, searchFrom, key, false);
        if (open == std::u16string::npos) {
            break;
        }
        const std::size_t contentStart = open + openLength;
        const std::size_t close = findTag(text, contentStart, key, true);
        // No closing tag after it (a message cut short): masked to the end.
        const std::size_t contentEnd = close == std::u16string::npos ? text.size() : close;
        if (contentEnd > contentStart) {
            scratch.append(text, copied, contentStart - copied);
            scratch.append(kMask, kMaskLength);
            copied = contentEnd;
        }
        if (close == std::u16string::npos) {
            break;
        }
        searchFrom = close + closeLength;
    }
    if (copied == from) {
        return;  // nothing masked
    }
    scratch.append(text, copied, std::u16string::npos);
    text.resize(from);
    text += scratch;
}

}  // namespace

void loadSecretKeys(std::vector<std::u16string>& secretKeys) {
    for (const char16_t* key : {u"proxyusername", u"proxy-user", u"proxyuser", u"user",
                                u"username", u"proxy-password", u"proxypassword", u"password"}) {
        secretKeys.emplace_back(key);
    }
}

void scrubSecretsInPlace(const std::vector<std::u16string>& secretKeys, std::u16string& text,
                         std::size_t from) {
    if (from >= text.size()) {
        return;
    }
    const KeySet present = keysWithOpeningTag(secretKeys, text, from);
    std::u16string scratch;
    for (std::size_t i = 0; present != 0 && i < secretKeys.size(); ++i) {
        if (isPresent(present, i)) {
            maskElements(secretKeys[i], text, from, scratch);
        }
    }
}

std::u16string scrubSecrets(const std::vector<std::u16string>& secretKeys,
                            const std::u16string& message) {
    std::u16string scrubbed = message;
    scrubSecretsInPlace(secretKeys, scrubbed, 0);
    return scrubbed;
}

}  // namespace brio
