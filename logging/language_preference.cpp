// Language preference: the stored text wins; otherwise the language of the
// messages locale picks the product code, and the territory that refines it
// comes from the character-type locale when both name the same language
// (as the user's language refines the UI language).
#include "logging/language_preference.h"

#include "util/string_utils.h"

namespace brio {
namespace {

// A language code is five characters; this leaves room for a line break or
// two after a longer value without reading an arbitrary file whole.
constexpr std::size_t kStoredMaxBytes = 256;
constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

struct LocaleName {
    std::string language;   // lower case: "en"
    std::string territory;  // upper case: "GB"
};

char toLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char toUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// "language[_territory][.codeset][@modifier]".
LocaleName parseLocaleName(const std::string& name) {
    LocaleName parsed;
    std::size_t pos = 0;
    while (pos < name.size() && name[pos] != '_' && name[pos] != '.' && name[pos] != '@') {
        parsed.language.push_back(toLower(name[pos++]));
    }
    if (pos < name.size() && name[pos] == '_') {
        ++pos;
        while (pos < name.size() && name[pos] != '.' && name[pos] != '@') {
            parsed.territory.push_back(toUpper(name[pos++]));
        }
    }
    return parsed;
}

const std::string& firstSet(const std::string& a, const std::string& b, const std::string& c) {
    return !a.empty() ? a : (!b.empty() ? b : c);
}

const char* codeFor(const std::string& language, const std::string& territory) {
    struct Plain {
        const char* language;
        const char* code;
    };
    static constexpr Plain kPlain[] = {
        {"bg", "bg_BG"}, {"cs", "cs_CZ"}, {"da", "da_DK"}, {"de", "de_DE"}, {"el", "el_GR"},
        {"fi", "fi_FI"}, {"he", "en_IL"}, {"iw", "en_IL"}, {"hu", "hu_HU"}, {"it", "it_IT"},
        {"ja", "ja_JP"}, {"ko", "ko_KR"}, {"nl", "nl_NL"}, {"nb", "nb_NO"}, {"nn", "nb_NO"},
        {"no", "nb_NO"}, {"pl", "pl_PL"}, {"pt", "pt_BR"}, {"ro", "ro_RO"}, {"ru", "ru_RU"},
        {"hr", "hr_HR"}, {"sk", "sk_SK"}, {"sv", "sv_SE"}, {"tr", "tr_TR"}, {"uk", "uk_UA"},
        {"sl", "sl_SI"}, {"et", "et_EE"}, {"lv", "lv_LV"}, {"lt", "lt_LT"},
    };
    if (language == "ar") {
        return (territory == "DZ" || territory == "MA" || territory == "TN") ? "fr_MA" : "en_AE";
    }
    if (language == "zh") {
        return (territory == "CN" || territory == "SG") ? "zh_CN" : "zh_TW";
    }
    if (language == "en") {
        return territory == "GB" ? "en_GB" : "en_US";
    }
    if (language == "es") {
        return territory == "MX" ? "es_MX" : "es_ES";
    }
    if (language == "fr") {
        return territory == "CA" ? "fr_CA" : "fr_FR";
    }
    for (const Plain& entry : kPlain) {
        if (language == entry.language) {
            return entry.code;
        }
    }
    return "en_US";
}

std::string storedText(const std::string& bytes) {
    std::size_t start = 0;
    if (bytes.compare(0, 3, kUtf8ByteOrderMark) == 0) {
        start = 3;
    }
    const std::size_t end = bytes.find_first_of(std::string("\0\r\n", 3), start);
    return bytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// "" when unset.
std::string environmentValue(LogEnv& env, const char* name) {
    std::string value;
    env.environmentValue(name, value);
    return value;
}

std::string configFolder(LogEnv& env) {
    const std::string xdg = environmentValue(env, "XDG_CONFIG_HOME");
    if (!xdg.empty() && xdg.front() == '/') {
        return xdg;
    }
    const std::string home = environmentValue(env, "HOME");
    if (!home.empty() && home.front() == '/') {
        return home + "/.config";
    }
    return std::string();
}

}  // namespace

std::u16string languagePreferenceFrom(const std::string& stored, const LocaleVariables& locale) {
    const std::string text = storedText(stored);
    std::u16string code;
    if (!text.empty() && trellis::StringUtils::UTF8ToNative(text.c_str(), code) && !code.empty()) {
        return code;
    }
    const LocaleName ui = parseLocaleName(firstSet(locale.lcAll, locale.lcMessages, locale.lang));
    const LocaleName user = parseLocaleName(firstSet(locale.lcAll, locale.lcCtype, locale.lang));
    const std::string& territory = user.language == ui.language ? user.territory : ui.territory;
    const std::string chosen = codeFor(ui.language, territory);
    return std::u16string(chosen.begin(), chosen.end());
}

LocaleVariables currentLocaleVariables(LogEnv& env) {
    return LocaleVariables{environmentValue(env, "LC_ALL"), environmentValue(env, "LC_MESSAGES"),
                           environmentValue(env, "LC_CTYPE"), environmentValue(env, "LANG")};
}

std::string readStoredLanguagePreference(LogEnv& env) {
    const std::string folder = configFolder(env);
    std::string bytes;
    // The user's own file, read by the user's own process: a link to it (as
    // dotfile managers make) is as good as the file.
    if (folder.empty() ||
        !env.readFileHead(folder + "/Veltrix/VXLOC/TSLangPref", kStoredMaxBytes, bytes)) {
        return std::string();
    }
    return bytes;
}

bool languagePreference(LogEnv& env, std::u16string& out) {
    out = languagePreferenceFrom(readStoredLanguagePreference(env), currentLocaleVariables(env));
    return true;
}

}  // namespace brio
