// Credential masking. Keys are applied one after the other in list order to
// the text as the earlier keys left it. For each key every form is masked, in
// the order the forms start in the text, each search going on after the
// form before:
//
//   element    <key>s</key>, also with white space or attributes in the
//              opening tag (<key a="1">, <Key >), a namespace prefix
//              (<x:key>, </x:key>) or white space before the closing '>':
//              the content up to the next closing tag of the key, and the
//              values of the opening tag's own attributes of that name; an
//              opening tag with no closing tag after it (a message cut
//              short) is masked to the end; <key/> has no content. The same
//              in escaped markup, with &lt; and &gt; for '<' and '>'
//              throughout (&lt;key&gt;s&lt;/key&gt;)
//   attribute  key="s" or key='s', with white space around '=' and any
//              prefix (x:key="s"), the name standing alone (not the end of a
//              longer name such as mykey): the value. Also with ':' for '='
//              (key: "s", an unquoted member name as JavaScript and YAML
//              write it), and with &quot; or &apos; for the quotes (escaped
//              markup)
//   member     "key": "s", with white space around ':', "@key" (an attribute
//              as the XML to JSON conversion writes it) and "x:key", also
//              in single quotes ('key': 's', as Python prints a dict): a
//              string value in either quote, or every string value inside
//              an object or array value
//
// A name without a value in quotes after it is none of these: plain text
// that only mentions a name ("the password: try again") stays as it is.
// Names fold A-Z to lower case; empty contents and values stay as they are.
// Each form is found from one of four characters, '<', the two quotes (an
// attribute from its value's quote, a member from its name's) and '&' (the
// escaped forms), which memchr finds quickly; a short message holding none
// of them costs one scan for all four (findAnyUnit) and no more.
#include "logging/secret_scrubber.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "logging/unit_search.h"

namespace brio {
namespace {

constexpr char16_t kMask[] = u"****";
constexpr std::size_t kMaskLength = 4;
constexpr std::size_t npos = std::u16string::npos;

char16_t foldAsciiUpper(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

bool isSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Characters that continue a name: a key must not be the tail of a longer
// name. Every non-ASCII unit counts, as letters of other scripts would.
constexpr bool isAsciiNameChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'-' || c == u'_' || c == u'.';
}

struct NameCharTable {
    bool ascii[128] = {};
    constexpr NameCharTable() {
        for (char16_t c = 0; c < 128; ++c) ascii[c] = isAsciiNameChar(c);
    }
};
constexpr NameCharTable kNameChars;

bool isNameChar(char16_t c) { return c >= 0x80 || kNameChars.ascii[c]; }

// True when text[at, at + key.size()) is the key, folding A-Z.
bool keyAt(const std::u16string& text, std::size_t at, const std::u16string& key) {
    if (at > text.size() || text.size() - at < key.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (foldAsciiUpper(text[at + i]) != key[i]) return false;
    }
    return true;
}

std::size_t skipSpace(const std::u16string& text, std::size_t at) {
    while (at < text.size() && isSpace(text[at])) ++at;
    return at;
}

// The end of the run of name characters at `at`.
std::size_t nameEnd(const std::u16string& text, std::size_t at) {
    while (at < text.size() && isNameChar(text[at])) ++at;
    return at;
}

// After "<" or "</" at `at`: past an optional "prefix:".
std::size_t skipPrefix(const std::u16string& text, std::size_t at) {
    const std::size_t end = nameEnd(text, at);
    return end > at && end < text.size() && text[end] == u':' ? end + 1 : at;
}

// A stretch of the text to mask: [begin, end).
struct Span {
    std::size_t begin;
    std::size_t end;
};

// The name at `at` after an optional "prefix:", up to the end of its run of
// name characters.
Span localName(const std::u16string& text, std::size_t at) {
    std::size_t end = nameEnd(text, at);
    if (end > at && end < text.size() && text[end] == u':') {
        at = end + 1;
        end = nameEnd(text, at);
    }
    return Span{at, end};
}

// One form of a key found in the text: the stretches to mask, in order, and
// where the search goes on (npos: nothing after it is searched).
struct Form {
    std::vector<Span> spans;
    std::size_t resume = npos;
    void add(std::size_t begin, std::size_t end) {
        if (end > begin) spans.push_back(Span{begin, end});  // an empty one stays as it is
    }
};

// True when `token` stands in the text at `at`.
bool tokenAt(const std::u16string& text, std::size_t at, std::u16string_view token) {
    return at <= text.size() && text.size() - at >= token.size() &&
           std::u16string_view(text).substr(at, token.size()) == token;
}

// The first `token` at or after `from`; npos when there is none.
std::size_t findToken(const std::u16string& text, std::size_t from, std::u16string_view token) {
    return token.size() == 1 ? findUnit(text, from, token[0]) : findText(text, from, token);
}

// An element's markup: as it stands, or escaped as text inside XML is.
struct Markup {
    std::u16string_view open;   // of a tag
    std::u16string_view close;  // of a tag
};
constexpr Markup kPlainMarkup{u"<", u">"};
constexpr Markup kEscapedMarkup{u"&lt;", u"&gt;"};

// The quote that opens or closes an attribute's value at `at`, as it stands
// or escaped; empty when there is none.
std::u16string_view quoteAt(const std::u16string& text, std::size_t at) {
    if (at >= text.size()) return {};
    if (text[at] == u'"') return u"\"";
    if (text[at] == u'\'') return u"'";
    if (text[at] != u'&') return {};
    for (const std::u16string_view entity : {u"&quot;", u"&apos;"}) {
        if (tokenAt(text, at, entity)) return entity;
    }
    return {};
}

// The closing tag of the key at or after `from`: the markup's "</", a
// prefix, the key, white space, ">". Its position, and its end in `end`.
std::size_t findClosingTag(const std::u16string& text, std::size_t from, const std::u16string& key,
                           const Markup& markup, std::size_t& end) {
    for (std::size_t at = findToken(text, from, markup.open); at != npos;
         at = findToken(text, at + 1, markup.open)) {
        const std::size_t slash = at + markup.open.size();
        if (slash >= text.size() || text[slash] != u'/') continue;
        const std::size_t name = skipPrefix(text, slash + 1);
        if (!keyAt(text, name, key)) continue;
        const std::size_t after = skipSpace(text, name + key.size());
        if (tokenAt(text, after, markup.close)) {
            end = after + markup.close.size();
            return at;
        }
    }
    return npos;
}

// The name of an assignment "name =" or "name :" that ends before the value
// quote at `quote`, standing at or after `lowest`: its span, or an empty one.
Span attributeName(const std::u16string& text, std::size_t quote, std::size_t lowest) {
    std::size_t at = quote;
    while (at > lowest && isSpace(text[at - 1])) --at;
    if (at == lowest || (text[at - 1] != u'=' && text[at - 1] != u':')) return Span{quote, quote};
    std::size_t end = at - 1;
    while (end > lowest && isSpace(text[end - 1])) --end;
    std::size_t name = end;
    while (name > lowest && isNameChar(text[name - 1])) --name;
    return Span{name, end};
}

// An attribute of the key whose value opens with the quote at `quote`, its
// name starting at or after `lowest`; text before `from` is no part of it.
bool attributeAt(const std::u16string& text, std::size_t quote, std::size_t lowest,
                 std::size_t from, const std::u16string& key, Form& form) {
    const std::u16string_view mark = quoteAt(text, quote);
    if (mark.empty()) return false;
    const Span name = attributeName(text, quote, lowest);
    if (name.end - name.begin < key.size()) return false;
    const std::size_t start = name.end - key.size();
    if (!keyAt(text, start, key) || (start > from && isNameChar(text[start - 1]))) return false;
    const std::size_t value = quote + mark.size();
    const std::size_t close = findToken(text, value, mark);
    form.add(value, close == npos ? text.size() : close);
    form.resume = close == npos ? npos : close + mark.size();
    return true;
}

// An element of the key whose opening tag starts with the markup's '<' at
// `open`.
bool elementAt(const std::u16string& text, std::size_t open, std::size_t from,
               const std::u16string& key, const Markup& markup, Form& form) {
    const std::size_t name = skipPrefix(text, open + markup.open.size());
    if (!keyAt(text, name, key)) return false;
    const std::size_t afterName = name + key.size();
    if (afterName >= text.size()) return false;
    std::size_t tagEnd = afterName;  // the '>' of the opening tag
    if (isSpace(text[afterName])) {
        tagEnd = findToken(text, afterName, markup.close);
        if (tagEnd == npos) return false;
    } else if (!tokenAt(text, afterName, markup.close)) {
        return false;
    }
    // The tag's own attributes of the key's name.
    for (std::size_t at = afterName; at < tagEnd; ++at) {
        Form attribute;
        if (attributeAt(text, at, afterName, from, key, attribute)) {
            // A value not closed inside the tag is none; a later one may be.
            if (attribute.resume == npos || attribute.resume > tagEnd) continue;
            form.spans.insert(form.spans.end(), attribute.spans.begin(), attribute.spans.end());
            at = attribute.resume - 1;
        }
    }
    const std::size_t contentStart = tagEnd + markup.close.size();
    if (text[tagEnd - 1] == u'/') {  // <key .../>: no content
        form.resume = contentStart;
        return true;
    }
    std::size_t closeEnd = 0;
    const std::size_t close = findClosingTag(text, contentStart, key, markup, closeEnd);
    form.add(contentStart, close == npos ? text.size() : close);
    form.resume = close == npos ? npos : closeEnd;
    return true;
}

bool isQuote(char16_t c) { return c == u'"' || c == u'\''; }

// The end of the string whose opening quote (either) is at `at`: the position
// of its closing quote, npos when it is not closed. A backslash escapes the
// unit after it, as in JSON and in Python's and JavaScript's strings.
std::size_t stringEnd(const std::u16string& text, std::size_t at) {
    const char16_t quote = text[at];
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == u'\\') {
            ++i;
        } else if (text[i] == quote) {
            return i;
        }
    }
    return npos;
}

// The object or array at `at`: every string in it that is no member name is
// added to the form. The position after it, npos when it is not closed.
std::size_t maskJsonContainer(const std::u16string& text, std::size_t at, Form& form) {
    std::size_t depth = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'{' || c == u'[') {
            ++depth;
        } else if (c == u'}' || c == u']') {
            if (--depth == 0) return i + 1;
        } else if (isQuote(c)) {
            const std::size_t end = stringEnd(text, i);
            const std::size_t stop = end == npos ? text.size() : end;
            const std::size_t next = end == npos ? npos : skipSpace(text, end + 1);
            const bool isName = next != npos && next < text.size() && text[next] == u':';
            if (!isName) form.add(i + 1, stop);
            if (end == npos) return npos;
            i = end;
        }
    }
    return npos;
}

// The name of a member whose name opens with the quote (either) at `quote`
// ("@" and "prefix:" passed over): its span, or an empty one when the same
// quote does not end it.
Span memberName(const std::u16string& text, std::size_t quote) {
    std::size_t at = quote + 1;
    if (at < text.size() && text[at] == u'@') ++at;
    const Span name = localName(text, at);
    if (name.end >= text.size() || text[name.end] != text[quote]) {
        return Span{name.begin, name.begin};
    }
    return name;
}

// A member of the key whose name opens with the quote at `quote`.
bool memberAt(const std::u16string& text, std::size_t quote, const std::u16string& key,
              Form& form) {
    if (!isQuote(text[quote])) return false;
    const Span name = memberName(text, quote);
    if (name.end - name.begin != key.size() || !keyAt(text, name.begin, key)) return false;
    std::size_t value = skipSpace(text, name.end + 1);
    if (value >= text.size() || text[value] != u':') return false;
    value = skipSpace(text, value + 1);
    if (value >= text.size()) return false;
    if (isQuote(text[value])) {
        const std::size_t end = stringEnd(text, value);
        form.add(value + 1, end == npos ? text.size() : end);
        form.resume = end == npos ? npos : end + 1;
    } else if (text[value] == u'{' || text[value] == u'[') {
        form.resume = maskJsonContainer(text, value, form);
    } else {
        return false;
    }
    return true;
}

// The trigger characters of the forms, from `from` on, in text order.
class Triggers {
public:
    Triggers(const std::u16string& searched, std::size_t from) : text(searched) {
        for (std::size_t i = 0; i < kCount; ++i) next[i] = findUnit(text, from, kUnits[i]);
    }
    // The next trigger's position (npos at the end), and which one.
    std::size_t take(char16_t& unit) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < kCount; ++i) {
            if (next[i] < next[best]) best = i;
        }
        const std::size_t at = next[best];
        if (at == npos) return npos;
        unit = kUnits[best];
        next[best] = findUnit(text, at + 1, kUnits[best]);
        return at;
    }
    // Triggers before `at` are passed over.
    void skipTo(std::size_t at) {
        for (std::size_t i = 0; i < kCount; ++i) {
            if (next[i] < at) next[i] = findUnit(text, at, kUnits[i]);
        }
    }

private:
    static constexpr std::size_t kCount = 4;
    static constexpr char16_t kUnits[kCount] = {u'<', u'"', u'\'', u'&'};
    const std::u16string& text;
    std::size_t next[kCount];
};

// The form of the key found from the trigger at `at`, starting at or after
// `lowest`. A quote may close an attribute's "name =" (which starts before
// it) or open a member's name; the attribute starts first. An '&' opens an
// escaped tag or an escaped attribute value.
bool formAt(const std::u16string& text, std::size_t at, char16_t unit, std::size_t lowest,
            std::size_t from, const std::u16string& key, Form& form) {
    if (unit == u'<') return elementAt(text, at, from, key, kPlainMarkup, form);
    if (unit == u'&') {
        if (tokenAt(text, at, kEscapedMarkup.open)) {
            return elementAt(text, at, from, key, kEscapedMarkup, form);
        }
        return attributeAt(text, at, lowest, from, key, form);
    }
    return attributeAt(text, at, lowest, from, key, form) || memberAt(text, at, key, form);
}

// The names that a form found from the trigger at `at` would have to be a
// key: the run of name characters after the tag's "<" and a prefix; before
// a quote, the attribute's; after it, the member's. Lets most triggers be
// told from every key by length alone.
void candidateNames(const std::u16string& text, std::size_t at, char16_t unit, std::size_t from,
                    Span (&names)[2]) {
    names[1] = Span{at, at};
    if (unit == u'<') {
        names[0] = localName(text, at + 1);
        return;
    }
    if (unit == u'&') {
        if (tokenAt(text, at, kEscapedMarkup.open)) {
            names[0] = localName(text, at + kEscapedMarkup.open.size());
        } else {
            names[0] = quoteAt(text, at).empty() ? Span{at, at} : attributeName(text, at, from);
        }
        return;
    }
    names[0] = attributeName(text, at, from);
    names[1] = memberName(text, at);
}

// Which keys have a form in the text, bit i for key i; with more keys than
// bits, all count as present. Masking keeps every delimiter and writes only
// '*' where it removes text, so a key absent here stays absent after the
// earlier keys' masking; most messages, without credentials, then cost one
// pass over their triggers.
using KeySet = uint64_t;
constexpr std::size_t kKeySetWidth = 64;
// Units up to which one scan for all triggers beats a memchr call for each
// (callgrind: about 60).
constexpr std::size_t kShortText = 64;

KeySet keysWithAForm(const std::vector<std::u16string>& keys, const std::u16string& text,
                     std::size_t from) {
    // Most messages are short and hold no trigger at all: one scan for the
    // four tells. A longer text goes to memchr at once, which passes over
    // long runs faster than that scan.
    if (text.size() - from < kShortText &&
        findAnyUnit<u'<', u'"', u'\'', u'&'>(text, from) == text.size()) {
        return 0;
    }
    if (keys.size() > kKeySetWidth) return ~KeySet{0};  // too many to tell apart: try them all
    // The keys' lengths, bit n for n units (n < 64): most names have none of them.
    uint64_t lengths = 0;
    for (const std::u16string& key : keys) {
        lengths |= key.size() < 64 ? uint64_t{1} << key.size() : 0;
    }
    const auto mayBeAKey = [lengths](std::size_t length) {
        return length != 0 && (length >= 64 || (lengths & (uint64_t{1} << length)) != 0);
    };
    KeySet present = 0;
    Triggers triggers(text, from);
    char16_t unit = 0;
    for (std::size_t at = triggers.take(unit); at != npos; at = triggers.take(unit)) {
        Span names[2];
        candidateNames(text, at, unit, from, names);
        for (const Span& name : names) {
            const std::size_t length = name.end - name.begin;
            if (!mayBeAKey(length)) continue;
            for (std::size_t i = 0; i < keys.size(); ++i) {
                if (keys[i].size() != length || (present & (KeySet{1} << i)) != 0 ||
                    !keyAt(text, name.begin, keys[i])) {
                    continue;
                }
                Form form;
                if (formAt(text, at, unit, from, from, keys[i], form)) present |= KeySet{1} << i;
            }
        }
    }
    return present;
}

bool isPresent(KeySet present, std::size_t key) {
    return key >= kKeySetWidth || (present & (KeySet{1} << key)) != 0;
}

// Masks every form of `key` in text[from, end). The masked text is built in
// `scratch` in one pass and copied back once, rather than shifting the rest
// of the text for every form; what follows a form is searched as it stands,
// which is the same as masking form by form.
void maskKey(const std::u16string& key, std::u16string& text, std::size_t from,
             std::u16string& scratch) {
    scratch.clear();
    std::size_t copied = from;  // text[from, copied) is in scratch, masked
    std::size_t searchFrom = from;
    Triggers triggers(text, from);
    char16_t unit = 0;
    for (std::size_t at = triggers.take(unit); at != npos; at = triggers.take(unit)) {
        Span names[2];
        candidateNames(text, at, unit, searchFrom, names);
        if (names[0].end - names[0].begin != key.size() &&
            names[1].end - names[1].begin != key.size()) {
            continue;
        }
        Form form;
        if (!formAt(text, at, unit, searchFrom, from, key, form)) continue;
        for (const Span& span : form.spans) {
            scratch.append(text, copied, span.begin - copied);
            scratch.append(kMask, kMaskLength);
            copied = span.end;
        }
        if (form.resume == npos) break;
        searchFrom = form.resume;
        triggers.skipTo(searchFrom);
    }
    if (copied == from) return;  // nothing masked
    scratch.append(text, copied, npos);
    text.resize(from);
    text += scratch;
}

}  // namespace

void loadSecretKeys(std::vector<std::u16string>& secretKeys) {
    for (const char16_t* key : {u"proxyusername", u"proxy-user", u"proxyuser", u"user", u"username",
                                u"proxy-password", u"proxypassword", u"password"}) {
        secretKeys.emplace_back(key);
    }
}

namespace {

// Masks the keys of `present` in text[from, end).
void maskPresentKeys(const std::vector<std::u16string>& secretKeys, KeySet present,
                     std::u16string& text, std::size_t from) {
    std::u16string scratch;
    for (std::size_t i = 0; present != 0 && i < secretKeys.size(); ++i) {
        if (isPresent(present, i)) maskKey(secretKeys[i], text, from, scratch);
    }
}

}  // namespace

void scrubSecretsInPlace(const std::vector<std::u16string>& secretKeys, std::u16string& text,
                         std::size_t from) {
    if (from >= text.size()) return;
    maskPresentKeys(secretKeys, keysWithAForm(secretKeys, text, from), text, from);
}

const std::u16string& scrubbedMessage(const std::vector<std::u16string>& secretKeys,
                                      const std::u16string& message, std::u16string& scratch) {
    const KeySet present = keysWithAForm(secretKeys, message, 0);
    if (present == 0) return message;
    scratch = message;
    maskPresentKeys(secretKeys, present, scratch, 0);
    return scratch;
}

std::u16string scrubSecrets(const std::vector<std::u16string>& secretKeys,
                            const std::u16string& message) {
    std::u16string scrubbed = message;
    scrubSecretsInPlace(secretKeys, scrubbed, 0);
    return scrubbed;
}

}  // namespace brio
