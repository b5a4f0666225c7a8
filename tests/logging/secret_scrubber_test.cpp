// Masking of credential elements with the system's eight keys.
#include "logging/secret_scrubber.h"

#include <gtest/gtest.h>

namespace brio {
namespace {

std::vector<std::u16string> systemKeys() {
    std::vector<std::u16string> keys;
    loadSecretKeys(keys);
    return keys;
}

TEST(SecretScrubberTest, LoadSecretKeysAppendsTheEightNamesInOrder) {
    std::vector<std::u16string> keys = {u"existing"};
    loadSecretKeys(keys);
    const std::vector<std::u16string> expected = {
        u"existing",       u"proxyusername", u"proxy-user", u"proxyuser", u"user",
        u"username",       u"proxy-password", u"proxypassword", u"password"};
    EXPECT_EQ(keys, expected);
}

TEST(SecretScrubberTest, MasksEveryElementOfEveryKey) {
    const struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"no markup at all", u"no markup at all"},
        {u"<msg><id>1</id></msg>", u"<msg><id>1</id></msg>"},
        {u"a <Password>hunter2</PASSWORD> b", u"a <Password>****</PASSWORD> b"},
        {u"<PASSWORD>x</password>", u"<PASSWORD>****</password>"},
        {u"<password>a</password><password>b</password>",
         u"<password>****</password><password>****</password>"},
        {u"<proxyusername>a</proxyusername>", u"<proxyusername>****</proxyusername>"},
        {u"<proxy-user>a</proxy-user>", u"<proxy-user>****</proxy-user>"},
        {u"<proxyuser>a</proxyuser>", u"<proxyuser>****</proxyuser>"},
        {u"<user>a</user>", u"<user>****</user>"},
        {u"<username>a</username>", u"<username>****</username>"},
        {u"<proxy-password>a</proxy-password>", u"<proxy-password>****</proxy-password>"},
        {u"<proxypassword>a</proxypassword>", u"<proxypassword>****</proxypassword>"},
        {u"<username>bob</username><user>al</user>", u"<username>****</username><user>****</user>"},
        {u"<user>long secret text</user>", u"<user>****</user>"},
        // Empty elements stay as they are, and do not stop the search.
        {u"<password></password>", u"<password></password>"},
        {u"<password></password><password>p</password>",
         u"<password></password><password>****</password>"},
        // A closing tag before the opening tag pairs with nothing.
        {u"</password>x<password>secret", u"</password>x<password>****"},
        {u"</password>x<password>secret</password>y", u"</password>x<password>****</password>y"},
        // An opening tag without a closing tag after it: masked to the end.
        {u"<password>secret cut sh", u"<password>****"},
        {u"<user>a</user><user>cut", u"<user>****</user><user>****"},
        {u"ends with <password>", u"ends with <password>"},
        // Only "<key>" is a tag: attributes, spaces or other names are not.
        {u"<password type=\"x\">secret</password>", u"<password type=\"x\">secret</password>"},
        {u"<password >secret</password>", u"<password >secret</password>"},
        {u"<passwords>secret</passwords>", u"<passwords>secret</passwords>"},
        {u"<pass word>s</pass word>", u"<pass word>s</pass word>"},
        // Content is everything up to the next closing tag, markup included.
        {u"<password>a<b>c</b></password>", u"<password>****</password>"},
        {u"<user><password>p</password></user>", u"<user>****</user>"},
        // Only A-Z fold: letters that Unicode would fold to a-z are others.
        {u"<PASSW\uFF2FRD>x</PASSW\uFF2FRD>", u"<PASSW\uFF2FRD>x</PASSW\uFF2FRD>"},
        {u"<pa\u017F\u017Fword>x</pa\u017F\u017Fword>",
         u"<pa\u017F\u017Fword>x</pa\u017F\u017Fword>"},
        {u"<password>\u00E9t\u00E9</password>", u"<password>****</password>"},
        {u"", u""},
    };
    const std::vector<std::u16string> keys = systemKeys();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::u16string(c.in)));
        EXPECT_EQ(scrubSecrets(keys, c.in), c.out);
    }
}

// The file target cuts a message at 4094 characters, which may fall inside a
// credential: what follows the opening tag must not reach the file.
TEST(SecretScrubberTest, MessageCutInsideAnElementIsMaskedToItsEnd) {
    const std::vector<std::u16string> keys = systemKeys();
    constexpr std::size_t kCutLength = 4094;
    const std::u16string head = u"<request><proxy-user>al</proxy-user><Password>";
    std::u16string message = head + std::u16string(kCutLength - head.size(), u's');
    ASSERT_EQ(message.size(), kCutLength);
    EXPECT_EQ(scrubSecrets(keys, message), u"<request><proxy-user>****</proxy-user><Password>****");

    // A closing tag cut in half is no closing tag.
    message.replace(kCutLength - 6, 6, u"</pass");
    EXPECT_EQ(scrubSecrets(keys, message), u"<request><proxy-user>****</proxy-user><Password>****");

    // An opening tag cut in half opens nothing.
    std::u16string cutTag = std::u16string(kCutLength - 5, u'x') + u"<pass";
    EXPECT_EQ(scrubSecrets(keys, cutTag), cutTag);
}

TEST(SecretScrubberTest, InPlaceLeavesTextBeforeTheStartAlone) {
    const std::vector<std::u16string> keys = systemKeys();
    std::u16string text = u"<password>field | <user>x</user><password>m";
    scrubSecretsInPlace(keys, text, 17);
    EXPECT_EQ(text, u"<password>field | <user>****</user><password>****");

    std::u16string past = u"<user>x</user>";
    scrubSecretsInPlace(keys, past, past.size());
    EXPECT_EQ(past, u"<user>x</user>");
}

// The masking rule in its plainest form, on a lower-case copy: for each key,
// each opening tag pairs with the next closing tag after it, element by
// element, an unpaired one masking to the end.
std::u16string maskedByRule(const std::vector<std::u16string>& keys, std::u16string text) {
    const auto lower = [](std::u16string t) {
        for (char16_t& c : t) {
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        }
        return t;
    };
    for (const std::u16string& key : keys) {
        const std::u16string open = u"<" + key + u">";
        const std::u16string close = u"</" + key + u">";
        std::size_t from = 0;
        for (;;) {
            const std::u16string folded = lower(text);
            const std::size_t p1 = folded.find(open, from);
            if (p1 == std::u16string::npos) break;
            const std::size_t content = p1 + open.size();
            const std::size_t p2 = folded.find(close, content);
            const std::size_t end = p2 == std::u16string::npos ? text.size() : p2;
            if (end > content) text.replace(content, end - content, u"****");
            if (p2 == std::u16string::npos) break;
            from = content + (end > content ? 4 : 0) + close.size();
        }
    }
    return text;
}

TEST(SecretScrubberTest, AgreesWithTheRuleOnGeneratedMessages) {
    const std::vector<std::u16string> keys = systemKeys();
    const char16_t* const pieces[] = {
        u"<password>", u"</password>", u"<PassWord>", u"</PASSWORD>", u"<user>", u"</user>",
        u"<UserName>", u"</username>", u"<proxy-user>", u"</proxy-user>", u"<proxyuser>",
        u"</proxyUser>", u"<proxypassword>", u"</proxy-password>", u"<proxyusername>",
        u"</proxyusername>", u"<", u">", u"</", u"pass", u"word", u"secret", u" ", u"<a>", u"x",
    };
    uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 16;
    };
    for (int round = 0; round < 5000; ++round) {
        std::u16string message;
        const unsigned count = next() % 12;
        for (unsigned i = 0; i < count; ++i) {
            message += pieces[next() % (sizeof pieces / sizeof pieces[0])];
        }
        SCOPED_TRACE(::testing::PrintToString(message));
        ASSERT_EQ(scrubSecrets(keys, message), maskedByRule(keys, message));
    }
}

TEST(SecretScrubberTest, EveryKeyOfALongListIsTried) {
    std::vector<std::u16string> keys;
    for (int i = 0; i < 70; ++i) {
        std::u16string key = u"k";
        key.append(static_cast<std::size_t>(i), u'x');
        keys.push_back(key);
    }
    keys.push_back(u"password");
    EXPECT_EQ(scrubSecrets(keys, u"<k>a</k><password>b</password>"),
              u"<k>****</k><password>****</password>");
}

TEST(SecretScrubberTest, KeysWithUpperCaseLettersNeverMatch) {
    // The message is folded, the key is not: as with a lower-case copy.
    EXPECT_EQ(scrubSecrets({u"Token"}, u"<token>a</token><Token>b</Token>"),
              u"<token>a</token><Token>b</Token>");
}

}  // namespace
}  // namespace brio
