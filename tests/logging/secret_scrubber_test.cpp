// Masking of credentials with the system's eight keys: plain elements, the
// other spellings of the same names (white space, attributes and prefixes in
// the tags, attributes, JSON members, members in single quotes, unquoted
// names before ':', escaped markup), plain text that only mentions a name,
// and agreement with the rule in its plainest reading
// (tests/support/secret_masking_rule.h).
#include "logging/secret_scrubber.h"

#include <gtest/gtest.h>

#include "tests/support/secret_masking_rule.h"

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
    const std::vector<std::u16string> expected = {u"existing",       u"proxyusername",
                                                  u"proxy-user",     u"proxyuser",
                                                  u"user",           u"username",
                                                  u"proxy-password", u"proxypassword",
                                                  u"password"};
    EXPECT_EQ(keys, expected);
}

TEST(SecretScrubberTest, MasksEveryFormOfEveryKey) {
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
        // Other names are no tags of a key.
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
        // The same names in the other usual spellings: a secret in any of
        // them never reaches the log in the clear.
        // Elements with white space or attributes in their tags.
        {u"<password type=\"x\">secret</password>", u"<password type=\"x\">****</password>"},
        {u"<PassWord >secret</PassWord >", u"<PassWord >****</PassWord >"},
        {u"<password\n\tid=\"1\"\n>s</password>", u"<password\n\tid=\"1\"\n>****</password>"},
        {u"<password a=\"1\">s", u"<password a=\"1\">****"},
        {u"<password a=\"1\"/>after", u"<password a=\"1\"/>after"},
        {u"<password/>after", u"<password/>after"},
        {u"<password a=\"1\"", u"<password a=\"1\""},
        // A namespace prefix on either tag.
        {u"<x:password>s</x:password>", u"<x:password>****</x:password>"},
        {u"<soap:Password xmlns:soap=\"u\">s</soap:Password>",
         u"<soap:Password xmlns:soap=\"u\">****</soap:Password>"},
        {u"<password>s</y:password>", u"<password>****</y:password>"},
        {u"<x:passwords>s</x:passwords>", u"<x:passwords>s</x:passwords>"},
        {u"<password:x>s</password:x>", u"<password:x>s</password:x>"},
        // As an attribute, anywhere, and in the element's own opening tag.
        {u"<proxy host=\"h\" password=\"s\"/>", u"<proxy host=\"h\" password=\"****\"/>"},
        {u"<login User = 'bob' x:password=\"s\">", u"<login User = '****' x:password=\"****\">"},
        {u"<password password=\"a\">b</password>", u"<password password=\"****\">****</password>"},
        {u"<password password='a password=\"s\"/>", u"<password password='a password=\"****\"/>"},
        {u"mypassword=\"s\" password-hint=\"h\"", u"mypassword=\"s\" password-hint=\"h\""},
        {u"password=\"\" user=s", u"password=\"\" user=s"},
        {u"cut password=\"sec", u"cut password=\"****"},
        // JSON members, as the XML to JSON conversion writes them.
        {u"{\"password\": \"s\"}", u"{\"password\": \"****\"}"},
        {u"{\"Password\":\"s\\\"q\",\"next\":\"n\"}", u"{\"Password\":\"****\",\"next\":\"n\"}"},
        {u"{\"@password\":\"s\",\"x:user\":\"u\"}",
         u"{\"@password\":\"****\",\"x:user\":\"****\"}"},
        {u"{\"password\":{\"#text\":\"s\",\"@a\":\"1\"},\"id\":\"7\"}",
         u"{\"password\":{\"#text\":\"****\",\"@a\":\"****\"},\"id\":\"7\"}"},
        {u"{\"user\":[\"a\",\"b\"]}", u"{\"user\":[\"****\",\"****\"]}"},
        {u"{\"password\":null,\"user\":\"\"}", u"{\"password\":null,\"user\":\"\"}"},
        {u"{\"mypassword\":\"s\"}", u"{\"mypassword\":\"s\"}"},
        {u"{\"password\":\"cut", u"{\"password\":\"****"},
        // The forms users write besides: members in single quotes (as
        // Python prints a dict), with a value in either quote.
        {u"{'password': 'x', 'id': '7'}", u"{'password': '****', 'id': '7'}"},
        {u"{'User':'bob','@password':\"it's\"}", u"{'User':'****','@password':\"****\"}"},
        {u"{'user': ['a', \"b\"], 'n': 1}", u"{'user': ['****', \"****\"], 'n': 1}"},
        {u"{'password': 'it\\'s'}", u"{'password': '****'}"},
        {u"{\"password\": 'x'}", u"{\"password\": '****'}"},
        {u"{'password\": \"x\"}", u"{'password\": \"x\"}"},
        {u"'password': cut 'short", u"'password': cut 'short"},
        // Unquoted names before ':' (JavaScript, YAML) with a quoted value.
        {u"password: \"x\" next", u"password: \"****\" next"},
        {u"{user:'bob', Password : \"s\"}", u"{user:'****', Password : \"****\"}"},
        {u"login failed (user: \"al\")", u"login failed (user: \"****\")"},
        {u"config.password: \"s\" mypassword: \"t\"", u"config.password: \"s\" mypassword: \"t\""},
        // Escaped markup: elements with &lt; and &gt;, attribute values in
        // &quot; or &apos;.
        {u"&lt;password&gt;x&lt;/password&gt;", u"&lt;password&gt;****&lt;/password&gt;"},
        {u"<d>&lt;x:Password a=&quot;1&quot;&gt;s&lt;/x:Password &gt;</d>",
         u"<d>&lt;x:Password a=&quot;1&quot;&gt;****&lt;/x:Password &gt;</d>"},
        {u"&lt;user&gt;a&lt;/user&gt;&lt;user&gt;b",
         u"&lt;user&gt;****&lt;/user&gt;&lt;user&gt;****"},
        {u"&lt;password/&gt;after", u"&lt;password/&gt;after"},
        {u"&lt;password password=&quot;a&quot;&gt;b&lt;/password&gt;",
         u"&lt;password password=&quot;****&quot;&gt;****&lt;/password&gt;"},
        {u"&lt;proxy password=&apos;s&apos; host=&quot;h&quot;/&gt;",
         u"&lt;proxy password=&apos;****&apos; host=&quot;h&quot;/&gt;"},
        {u"&lt;password&gt;s</password>&lt;/password&gt;",
         u"&lt;password&gt;****&lt;/password&gt;"},
        {u"&lt;password>s</password>", u"&lt;password>s</password>"},
        {u"&lt;passwords&gt;s&lt;/passwords&gt;", u"&lt;passwords&gt;s&lt;/passwords&gt;"},
        {u"&amp;lt;password&amp;gt;s", u"&amp;lt;password&amp;gt;s"},
        // Plain text that only mentions a name stays as it is.
        {u"Wrong password: try again", u"Wrong password: try again"},
        {u"The password was changed by user bob.", u"The password was changed by user bob."},
        {u"Set the 'password' field; the user's 'name' is kept",
         u"Set the 'password' field; the user's 'name' is kept"},
        {u"password: ", u"password: "},
        {u"user = bob & password = none", u"user = bob & password = none"},
        {u"Tom & Jerry's \"user\" guide", u"Tom & Jerry's \"user\" guide"},
    };
    const std::vector<std::u16string> keys = systemKeys();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::u16string(c.in)));
        EXPECT_EQ(scrubSecrets(keys, c.in), c.out);
        EXPECT_EQ(trellis::test::maskedByRule(keys, c.in), c.out) << "the rule's plain reading";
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

TEST(SecretScrubberTest, AgreesWithTheRuleOnGeneratedMessages) {
    const std::vector<std::u16string> keys = systemKeys();
    const char16_t* const pieces[] = {
        u"<password>",
        u"</password>",
        u"<PassWord>",
        u"</PASSWORD>",
        u"<user>",
        u"</user>",
        u"<UserName>",
        u"</username>",
        u"<proxy-user>",
        u"</proxy-user>",
        u"<proxyuser>",
        u"</proxyUser>",
        u"<proxypassword>",
        u"</proxy-password>",
        u"<proxyusername>",
        u"</proxyusername>",
        u"<",
        u">",
        u"</",
        u"pass",
        u"word",
        u"secret",
        u" ",
        u"<a>",
        u"x",
        u"<x:password",
        u"</x:password >",
        u"password",
        u"User",
        u"=",
        u"\"",
        u"'",
        u":",
        u"@",
        u"{",
        u"}",
        u"[",
        u"]",
        u",",
        u"/>",
        u"\\",
        u"\n",
        u"a=\"1\"",
        u"\"password\"",
        u"\"@user\": ",
        u"'password'",
        u"password:",
        u"user: '",
        u"&lt;",
        u"&gt;",
        u"&lt;/",
        u"&lt;password&gt;",
        u"&lt;/user&gt;",
        u"&quot;",
        u"&apos;",
        u"&",
        u"lt;",
        u"gt;",
        u";",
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
        ASSERT_EQ(scrubSecrets(keys, message), trellis::test::maskedByRule(keys, message));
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
