// The product language code: the stored preference file (real files below a
// temporary configuration folder) and the codes derived from the locale
// variables.
#include "logging/language_preference.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temporary_folder.h"

namespace brio {
namespace {

// Sets or unsets environment variables for one test and puts the old values
// back afterwards.
class ScopedEnvironment {
public:
    // Walks the saved entries backwards, so a name that was set several times ends on its oldest
    // entry, the value from before the test. With XDG_CONFIG_HOME set once in SetUp and three more
    // times in a loop, four entries are undone and the first one saved is applied last; a forward
    // walk would leave the variable at "".
    ~ScopedEnvironment() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            // An empty optional marks a variable that did not exist. It is removed again rather
            // than set to "", which would leave it present but empty.
            if (it->second) {
                setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                unsetenv(it->first.c_str());
            }
        }
    }

    // Records the current value before changing it, with a new entry on every call, also for a
    // name already saved. nullopt removes the variable, while "" keeps it present and empty.
    void set(const std::string& name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name.c_str());
        // Copies the old text at once, because the pointer from getenv may go stale when setenv or
        // unsetenv runs below.
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }

    // Replaces the four variables together, so that no locale setting of the machine running the
    // test shows through. A null argument unsets the variable and "" sets it to empty text.
    void setLocale(const char* lcAll, const char* lcMessages, const char* lcCtype,
                   const char* lang) {
        // Constructing a std::string from a null pointer is undefined, so null is turned into
        // nullopt first.
        const auto optional = [](const char* v) {
            return v ? std::optional<std::string>(v) : std::nullopt;
        };
        set("LC_ALL", optional(lcAll));
        set("LC_MESSAGES", optional(lcMessages));
        set("LC_CTYPE", optional(lcCtype));
        set("LANG", optional(lang));
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// Leaves LC_ALL and LANG empty, so that neither overrides the two given values nor stands in for
// an empty one.
LocaleVariables messagesAndCtype(const char* messages, const char* ctype) {
    return LocaleVariables{"", messages, ctype, ""};
}

// LC_MESSAGES gives the UI language and LC_CTYPE the user language. For en_US with en_GB the
// languages agree, so the result takes GB and is en_GB; for es_MX with en_US they differ and es_MX
// stays. An LC_MESSAGES of "C" counts as set, so LANG=de_DE does not replace it and the result is
// en_US.
TEST(LanguagePreferenceTest, LocaleGivesTheProductCode) {
    const struct {
        LocaleVariables locale;
        const char16_t* code;
    } cases[] = {
        // The sub-language comes from the user language when it names the
        // same language as the UI language, otherwise from the UI language.
        {messagesAndCtype("ar_MA.UTF-8", "ar_MA.UTF-8"), u"fr_MA"},
        {messagesAndCtype("en_US.UTF-8", "en_GB.UTF-8"), u"en_GB"},
        {messagesAndCtype("en", "en_GB"), u"en_GB"},
        {messagesAndCtype("en_GB.UTF-8", "de_DE.UTF-8"), u"en_GB"},
        {messagesAndCtype("en_GB.UTF-8", "en_US.UTF-8"), u"en_US"},
        {messagesAndCtype("zh_TW.UTF-8", "zh_CN.UTF-8"), u"zh_CN"},
        {messagesAndCtype("fr_FR.UTF-8", "fr_CA.UTF-8"), u"fr_CA"},
        {messagesAndCtype("es_MX.UTF-8", "en_US.UTF-8"), u"es_MX"},
        {messagesAndCtype("de_DE.UTF-8", "en_GB.UTF-8"), u"de_DE"},
        // LC_ALL wins over both; LANG stands in for whichever is unset.
        {LocaleVariables{"fr_CA.UTF-8", "de_DE.UTF-8", "de_DE.UTF-8", "it_IT"}, u"fr_CA"},
        {LocaleVariables{"", "", "", "es_MX.UTF-8"}, u"es_MX"},
        {LocaleVariables{"", "", "en_GB.UTF-8", "en_US.UTF-8"}, u"en_GB"},
        {LocaleVariables{"", "en_GB.UTF-8", "", "de_DE.UTF-8"}, u"en_GB"},
        {LocaleVariables{"", "C", "", "de_DE.UTF-8"}, u"en_US"},
        // C, POSIX, unset and unlisted languages.
        {LocaleVariables{}, u"en_US"},
        {LocaleVariables{"C", "", "", ""}, u"en_US"},
        {LocaleVariables{"C.UTF-8", "", "", ""}, u"en_US"},
        {LocaleVariables{"POSIX", "", "", ""}, u"en_US"},
        {messagesAndCtype("ga_IE.UTF-8", "ga_IE.UTF-8"), u"en_US"},
        {messagesAndCtype("ca_ES@valencia", "ca_ES"), u"en_US"},
        {messagesAndCtype("sr_RS@latin", "sr_RS"), u"en_US"},
        // Languages with sub-language rules.
        {messagesAndCtype("ar_DZ", "ar_DZ"), u"fr_MA"},
        {messagesAndCtype("ar_TN", "ar_TN"), u"fr_MA"},
        {messagesAndCtype("ar_EG", "ar_EG"), u"en_AE"},
        {messagesAndCtype("ar", ""), u"en_AE"},
        {messagesAndCtype("zh_CN", "zh_CN"), u"zh_CN"},
        {messagesAndCtype("zh_SG", "zh_SG"), u"zh_CN"},
        {messagesAndCtype("zh_HK", "zh_HK"), u"zh_TW"},
        {messagesAndCtype("en_AU", "en_AU"), u"en_US"},
        {messagesAndCtype("es_AR", "es_AR"), u"es_ES"},
        {messagesAndCtype("fr_BE", "fr_BE"), u"fr_FR"},
        {messagesAndCtype("pt_PT.UTF-8", "pt_PT.UTF-8"), u"pt_BR"},
        {messagesAndCtype("pt_BR", "pt_BR"), u"pt_BR"},
        // Languages with one code.
        {messagesAndCtype("bg_BG", ""), u"bg_BG"},
        {messagesAndCtype("cs_CZ", ""), u"cs_CZ"},
        {messagesAndCtype("da_DK", ""), u"da_DK"},
        {messagesAndCtype("de_AT", ""), u"de_DE"},
        {messagesAndCtype("el_GR", ""), u"el_GR"},
        {messagesAndCtype("fi_FI", ""), u"fi_FI"},
        {messagesAndCtype("he_IL", ""), u"en_IL"},
        {messagesAndCtype("hu_HU", ""), u"hu_HU"},
        {messagesAndCtype("it_CH", ""), u"it_IT"},
        {messagesAndCtype("ja_JP", ""), u"ja_JP"},
        {messagesAndCtype("ko_KR", ""), u"ko_KR"},
        {messagesAndCtype("nl_BE", ""), u"nl_NL"},
        {messagesAndCtype("nb_NO", ""), u"nb_NO"},
        {messagesAndCtype("nn_NO", ""), u"nb_NO"},
        {messagesAndCtype("no_NO", ""), u"nb_NO"},
        {messagesAndCtype("pl_PL", ""), u"pl_PL"},
        {messagesAndCtype("ro_RO", ""), u"ro_RO"},
        {messagesAndCtype("ru_UA", ""), u"ru_RU"},
        {messagesAndCtype("hr_HR", ""), u"hr_HR"},
        {messagesAndCtype("sk_SK", ""), u"sk_SK"},
        {messagesAndCtype("sv_FI", ""), u"sv_SE"},
        {messagesAndCtype("tr_TR", ""), u"tr_TR"},
        {messagesAndCtype("uk_UA", ""), u"uk_UA"},
        {messagesAndCtype("sl_SI", ""), u"sl_SI"},
        {messagesAndCtype("et_EE", ""), u"et_EE"},
        {messagesAndCtype("lv_LV", ""), u"lv_LV"},
        {messagesAndCtype("lt_LT", ""), u"lt_LT"},
        {messagesAndCtype("de_DE@euro", ""), u"de_DE"},
    };
    for (const auto& c : cases) {
        // The expectation below sits on one source line for every row, so the trace is what tells
        // which row failed.
        SCOPED_TRACE("LC_ALL=" + c.locale.lcAll + " LC_MESSAGES=" + c.locale.lcMessages +
                     " LC_CTYPE=" + c.locale.lcCtype + " LANG=" + c.locale.lang);
        // Empty stored text counts as no preference, which leaves the locale to decide.
        EXPECT_EQ(languagePreferenceFrom("", c.locale), c.code);
    }
}

// No row stores de_DE, so that result shows that the German locale was used. This happens when
// nothing is left before the first NUL or line break, as with "\n". A leading UTF-8 byte order
// mark is dropped, but spaces are kept.
TEST(LanguagePreferenceTest, StoredTextWinsUpToNulOrLineBreak) {
    const LocaleVariables german = messagesAndCtype("de_DE.UTF-8", "de_DE.UTF-8");
    const struct {
        // A std::string with an explicit length keeps the bytes after a NUL: 11 covers five
        // letters, the NUL and five more. A plain literal would end at the NUL and not test the
        // cut.
        std::string stored;
        const char16_t* code;
    } cases[] = {
        {"pt_PT", u"pt_PT"},  // a code the table never gives is kept
        {"en_US", u"en_US"},
        {"pt_PT\n", u"pt_PT"},
        {"pt_PT\r\nsecond line", u"pt_PT"},
        {std::string("it_IT\0fr_FR", 11), u"it_IT"},
        {"\xEF\xBB\xBFja_JP", u"ja_JP"},
        {" x y ", u" x y "},
        {"", u"de_DE"},
        {"\n", u"de_DE"},
        {std::string("\0pt_PT", 6), u"de_DE"},
    };
    for (const auto& c : cases) {
        // PrintToString escapes control bytes, so rows with a NUL or a line break stay readable in
        // the trace.
        SCOPED_TRACE(::testing::PrintToString(c.stored));
        EXPECT_EQ(languagePreferenceFrom(c.stored, german), c.code);
    }
}

// Points the configuration variables into a fresh temporary folder and sets a German locale. The
// tests store codes other than de_DE, so the result tells whether the file or the locale decided.
class StoredPreferenceFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Stops here when there is no folder, since an empty path would turn config into "/config"
        // at the file system root.
        ASSERT_FALSE(home.path().empty());
        config = home.path() + "/config";
        // HOME is redirected too, because the lookup falls back to its .config folder when
        // XDG_CONFIG_HOME is not usable.
        environment.set("HOME", home.path());
        environment.set("XDG_CONFIG_HOME", config);
        environment.setLocale(nullptr, "de_DE.UTF-8", "de_DE.UTF-8", nullptr);
    }

    static std::string preferenceFolder(const std::string& configFolder) {
        return configFolder + "/Veltrix/VXLOC";
    }

    // Creates missing folders and replaces earlier content. The stream is a temporary, so it is
    // flushed and closed when the statement ends, before a test reads the file.
    static void store(const std::string& configFolder, const std::string& bytes) {
        std::filesystem::create_directories(preferenceFolder(configFolder));
        std::ofstream(preferenceFolder(configFolder) + "/TSLangPref", std::ios::binary) << bytes;
    }

    static std::u16string preference() {
        // The start value exposes a call that reports success without writing its output.
        std::u16string out = u"untouched";
        EXPECT_TRUE(languagePreference(systemLogEnv(), out));
        return out;
    }

    trellis::test::TemporaryFolder home;
    std::string config;
    // Declared last, so it is destroyed first and the variables are restored before the temporary
    // folder object goes.
    ScopedEnvironment environment;
};

TEST_F(StoredPreferenceFileTest, StoredCodeIsUsedAsStored) {
    store(config, "pt_PT\n");
    // The raw read keeps the line break; it is cut only when the text is turned into a code.
    EXPECT_EQ(readStoredLanguagePreference(systemLogEnv()), "pt_PT\n");
    EXPECT_EQ(preference(), u"pt_PT");
}

TEST_F(StoredPreferenceFileTest, EmptyOrMissingFileFallsBackToTheLocale) {
    // Nothing has been stored yet, so this covers the missing file, and the check after store
    // covers the empty one.
    EXPECT_EQ(preference(), u"de_DE");
    store(config, "");
    EXPECT_EQ(preference(), u"de_DE");
}

TEST_F(StoredPreferenceFileTest, HomeConfigWhenXdgConfigHomeIsUnsetOrRelative) {
    store(home.path() + "/.config", "ko_KR");
    store(config, "ja_JP");
    for (const std::optional<std::string>& xdg :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("config")}) {
        SCOPED_TRACE(xdg.value_or("(unset)"));
        environment.set("XDG_CONFIG_HOME", xdg);
        EXPECT_EQ(preference(), u"ko_KR");
    }
}

TEST_F(StoredPreferenceFileTest, LinkToAFileIsFollowed) {
    // Used here for creating the folder; the file itself is removed again below, because
    // create_symlink fails on a name that exists.
    store(config, "");
    const std::string target = home.path() + "/dotfiles-TSLangPref";
    std::ofstream(target) << "sv_SE";
    const std::string link = preferenceFolder(config) + "/TSLangPref";
    std::filesystem::remove(link);
    std::filesystem::create_symlink(target, link);
    EXPECT_EQ(preference(), u"sv_SE");
}

TEST_F(StoredPreferenceFileTest, AnythingButARegularFileFallsBack) {
    std::filesystem::create_directories(preferenceFolder(config) + "/TSLangPref");
    EXPECT_EQ(preference(), u"de_DE");

    // The folder is empty, so remove can delete it, and mkfifo needs the name to be free.
    std::filesystem::remove(preferenceFolder(config) + "/TSLangPref");
    // A FIFO with no writer would block a plain open.
    ASSERT_EQ(mkfifo((preferenceFolder(config) + "/TSLangPref").c_str(), 0600), 0);
    // A lookup that waited for a writer would hang here instead of failing the expectation.
    EXPECT_EQ(preference(), u"de_DE");
}

// With neither variable there is no folder to look in. The read then gives empty text, and the
// lookup still succeeds through the locale.
TEST_F(StoredPreferenceFileTest, NoConfigFolderAtAllFallsBack) {
    environment.set("XDG_CONFIG_HOME", std::nullopt);
    environment.set("HOME", std::nullopt);
    EXPECT_EQ(readStoredLanguagePreference(systemLogEnv()), "");
    EXPECT_EQ(preference(), u"de_DE");
}

TEST_F(StoredPreferenceFileTest, CurrentLocaleVariablesReadTheEnvironment) {
    // Unset LC_MESSAGES and empty LC_CTYPE both read back as "". No file is stored, so the locale
    // decides, and LC_ALL gives fr_CA ahead of the es_ES in LANG.
    environment.setLocale("fr_CA.UTF-8", nullptr, "", "es_ES");
    const LocaleVariables locale = currentLocaleVariables(systemLogEnv());
    EXPECT_EQ(locale.lcAll, "fr_CA.UTF-8");
    EXPECT_EQ(locale.lcMessages, "");
    EXPECT_EQ(locale.lcCtype, "");
    EXPECT_EQ(locale.lang, "es_ES");
    EXPECT_EQ(preference(), u"fr_CA");
}

}  // namespace
}  // namespace brio
