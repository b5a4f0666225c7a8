// The own log's masking of credentials in its plainest reading, for the
// tests and the record-line fuzzer to hold logging/secret_scrubber against:
// for each key in list order, on the text as the earlier keys left it, the
// form of the key that starts first (trying every position in turn) is
// masked, and the search goes on after it. The forms are those that
// secret_scrubber.cpp describes: elements (with white space, attributes or a
// prefix in the tags; as they stand or escaped, &lt; and &gt;), attributes
// (with '=' or ':', quotes as they stand or escaped, &quot; and &apos;) and
// members (the name in double or single quotes). Written apart from the
// scrubber, without its shortcuts. Header-only; stateless.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace trellis::test {

namespace masking_rule {

inline constexpr std::size_t npos = std::u16string::npos;

inline char16_t fold(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}
inline bool isSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
inline bool isNameChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'-' || c == u'_' || c == u'.' || c >= 0x80;
}

inline bool keyAt(const std::u16string& t, std::size_t at, const std::u16string& key) {
    if (at + key.size() > t.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (fold(t[at + i]) != key[i]) return false;
    }
    return true;
}

inline std::size_t spaces(const std::u16string& t, std::size_t at) {
    while (at < t.size() && isSpace(t[at])) ++at;
    return at;
}

// Past "prefix:" at `at`, if there is one.
inline std::size_t prefix(const std::u16string& t, std::size_t at) {
    std::size_t end = at;
    while (end < t.size() && isNameChar(t[end])) ++end;
    return end > at && end < t.size() && t[end] == u':' ? end + 1 : at;
}

struct Found {
    std::vector<std::pair<std::size_t, std::size_t>> masked;  // [begin, end), in order
    std::size_t after = npos;                                 // npos: search no further
};

inline void mask(Found& found, std::size_t begin, std::size_t end) {
    if (end > begin) found.masked.emplace_back(begin, end);
}

inline bool startsWith(const std::u16string& t, std::size_t at, const std::u16string& piece) {
    return at <= t.size() && t.compare(at, piece.size(), piece) == 0;
}

// key="v", key='v', key=&quot;v&quot; or key=&apos;v&apos;, or the same with
// ':' for '=', whose name starts at `s`.
inline bool attributeAt(const std::u16string& t, std::size_t s, const std::u16string& key,
                        Found& found) {
    if (!keyAt(t, s, key) || (s > 0 && isNameChar(t[s - 1]))) return false;
    std::size_t at = spaces(t, s + key.size());
    if (at >= t.size() || (t[at] != u'=' && t[at] != u':')) return false;
    at = spaces(t, at + 1);
    for (const std::u16string quote : {u"\"", u"'", u"&quot;", u"&apos;"}) {
        if (!startsWith(t, at, quote)) continue;
        const std::size_t close = t.find(quote, at + quote.size());
        mask(found, at + quote.size(), close == npos ? t.size() : close);
        found.after = close == npos ? npos : close + quote.size();
        return true;
    }
    return false;
}

// An element whose opening tag starts at `s`, with '<' and '>' as they
// stand or as &lt; and &gt; throughout.
inline bool elementAt(const std::u16string& t, std::size_t s, const std::u16string& key,
                      Found& found) {
    const bool escaped = startsWith(t, s, u"&lt;");
    if (t[s] != u'<' && !escaped) return false;
    const std::u16string open = escaped ? u"&lt;" : u"<";
    const std::u16string close = escaped ? u"&gt;" : u">";
    const std::size_t name = prefix(t, s + open.size());
    if (!keyAt(t, name, key)) return false;
    const std::size_t afterName = name + key.size();
    if (afterName >= t.size()) return false;
    std::size_t tagEnd = afterName;
    if (isSpace(t[afterName])) {
        tagEnd = t.find(close, afterName);
        if (tagEnd == npos) return false;
    } else if (!startsWith(t, afterName, close)) {
        return false;
    }
    for (std::size_t q = afterName; q < tagEnd; ++q) {
        Found attribute;
        if (attributeAt(t, q, key, attribute) && attribute.after != npos &&
            attribute.after <= tagEnd) {
            for (const auto& span : attribute.masked) mask(found, span.first, span.second);
            q = attribute.after - 1;
        }
    }
    const std::size_t content = tagEnd + close.size();
    if (t[tagEnd - 1] == u'/') {
        found.after = content;
        return true;
    }
    for (std::size_t c = content; c < t.size(); ++c) {
        if (!startsWith(t, c, open + u"/")) continue;
        const std::size_t closeName = prefix(t, c + open.size() + 1);
        if (!keyAt(t, closeName, key)) continue;
        const std::size_t gt = spaces(t, closeName + key.size());
        if (startsWith(t, gt, close)) {
            mask(found, content, c);
            found.after = gt + close.size();
            return true;
        }
    }
    mask(found, content, t.size());
    found.after = npos;
    return true;
}

inline bool isQuote(char16_t c) { return c == u'"' || c == u'\''; }

// The closing quote of the string opened by the quote at `at`, or npos.
inline std::size_t stringEnd(const std::u16string& t, std::size_t at) {
    for (std::size_t i = at + 1; i < t.size(); ++i) {
        if (t[i] == u'\\') {
            ++i;
        } else if (t[i] == t[at]) {
            return i;
        }
    }
    return npos;
}

// "key": value, "@key": value or "x:key": value, or the same with single
// quotes around the name, whose name's quote is at `s`.
inline bool memberAt(const std::u16string& t, std::size_t s, const std::u16string& key,
                     Found& found) {
    if (!isQuote(t[s])) return false;
    std::size_t name = s + 1;
    if (name < t.size() && t[name] == u'@') ++name;
    name = prefix(t, name);
    if (!keyAt(t, name, key)) return false;
    std::size_t at = name + key.size();
    if (at >= t.size() || t[at] != t[s]) return false;
    at = spaces(t, at + 1);
    if (at >= t.size() || t[at] != u':') return false;
    at = spaces(t, at + 1);
    if (at >= t.size()) return false;
    if (isQuote(t[at])) {
        const std::size_t end = stringEnd(t, at);
        mask(found, at + 1, end == npos ? t.size() : end);
        found.after = end == npos ? npos : end + 1;
        return true;
    }
    if (t[at] != u'{' && t[at] != u'[') return false;
    int depth = 0;
    for (std::size_t i = at; i < t.size(); ++i) {
        if (t[i] == u'{' || t[i] == u'[') {
            ++depth;
        } else if (t[i] == u'}' || t[i] == u']') {
            if (--depth == 0) {
                found.after = i + 1;
                return true;
            }
        } else if (isQuote(t[i])) {
            const std::size_t end = stringEnd(t, i);
            const std::size_t next = end == npos ? npos : spaces(t, end + 1);
            if (next == npos || next >= t.size() || t[next] != u':') {
                mask(found, i + 1, end == npos ? t.size() : end);
            }
            if (end == npos) break;
            i = end;
        }
    }
    found.after = npos;
    return true;
}

}  // namespace masking_rule

inline std::u16string maskedByRule(const std::vector<std::u16string>& keys, std::u16string text) {
    using namespace masking_rule;
    for (const std::u16string& key : keys) {
        std::size_t from = 0;
        while (from < text.size()) {
            Found found;
            std::size_t s = from;
            while (s < text.size() && !elementAt(text, s, key, found) &&
                   !attributeAt(text, s, key, found) && !memberAt(text, s, key, found)) {
                found = Found();
                ++s;
            }
            if (s == text.size()) break;
            std::size_t maskedLength = 0;
            for (auto span = found.masked.rbegin(); span != found.masked.rend(); ++span) {
                text.replace(span->first, span->second - span->first, u"****");
                maskedLength += span->second - span->first;
            }
            if (found.after == npos) break;
            from = found.after + 4 * found.masked.size() - maskedLength;
        }
    }
    return text;
}

}  // namespace trellis::test
