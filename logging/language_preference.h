// The product language code shown in the log header: the user's stored
// preference, else one derived from the POSIX locale. Reads the environment
// and one per-user file through a LogEnv; call it during set-up.
#pragma once

#include <string>

#include "logging/log_env.h"

namespace brio {

// The locale variables that name the user's languages; "" counts as unset.
struct LocaleVariables {
    std::string lcAll;
    std::string lcMessages;
    std::string lcCtype;
    std::string lang;
};

// Always true; writes a code such as "en_US" into `out`.
bool languagePreference(LogEnv& env, std::u16string& out);

// The code from the stored preference's bytes (UTF-8, as read from the file;
// "" when there is none), else from the locale variables.
std::u16string languagePreferenceFrom(const std::string& stored, const LocaleVariables& locale);

// The locale variables of the env's environment.
LocaleVariables currentLocaleVariables(LogEnv& env);

// The stored preference's bytes, read from
// $XDG_CONFIG_HOME/Veltrix/VXLOC/TSLangPref ($HOME/.config when
// XDG_CONFIG_HOME is unset or not absolute); "" when it cannot be read.
std::string readStoredLanguagePreference(LogEnv& env);

}  // namespace brio
