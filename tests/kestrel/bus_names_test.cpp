// Application ids as bus names: the escaping every peer must reproduce.
#include "kestrel/bus_names.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

// Pins the mapping between application ids and D-Bus names in both directions. Bytes other than
// ASCII letters and digits become an underscore and two lowercase hex digits, so '.' (0x2e) turns
// vtsc.x into vtsc_2ex, and an empty id becomes a lone underscore. Since the mapping is one to
// one, a name on the bus identifies exactly one id.
TEST(BusNamesTest, EscapesEveryByteThatCannotStandInABusNameElement) {
    const struct {
        const char* id;
        const char* label;
    } cases[] = {
        {"vtsc.demo.viewer", "vtsc_2edemo_2eviewer"},
        {"ZHUB", "ZHUB"},
        {"", "_"},
        {"7zip", "_37zip"},  // an element may not start with a digit
        {"a7", "a7"},
        {"under_score", "under_5fscore"},  // '_' itself is escaped, so escaping is reversible
        {"a-b c", "a_2db_20c"},
        {"\xc3\xa9t\xc3\xa9", "_c3_a9t_c3_a9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(escapeLabel(c.id), c.label);
        EXPECT_EQ(unescapeLabel(c.label), std::optional<std::string>(c.id)) << "the way back";
    }
}

// Labels escapeLabel never writes name no application id.
TEST(BusNamesTest, OnlyTheOneSpellingOfALabelDecodes) {
    // These are cut short, use capital hex, escape a letter that needs none (_41 is 'A') or leave
    // a leading digit bare. Accepting them would give one id several names.
    for (const char* label : {"a_", "a_2", "a_2E", "_41", "7zip", "a_zz", "__", "a_5"}) {
        EXPECT_EQ(unescapeLabel(label), std::nullopt) << label;
    }
}

TEST(BusNamesTest, NameIsThePrefixAndTheLabelWithinTheBusLimit) {
    EXPECT_EQ(busNameForApp("vtsc.x"),
              std::optional<std::string>("com.veltrix.Kestrel.App.vtsc_2ex"));
    const std::string prefix = kNamePrefix;
    // The letter a needs no escape, so these names are exactly 255 and 256 bytes long.
    EXPECT_TRUE(busNameForApp(std::string(255 - prefix.size(), 'a')).has_value());
    EXPECT_FALSE(busNameForApp(std::string(256 - prefix.size(), 'a')).has_value());
    EXPECT_FALSE(busNameForApp(std::string(90, '.')).has_value());  // 3 bytes each once escaped
}

TEST(BusNamesTest, ApplicationIDsComeBackFromTheirNamesOnly) {
    EXPECT_EQ(applicationIDOfName("com.veltrix.Kestrel.App.vtsc_2edemo_2eviewer"),
              std::optional<std::string>("vtsc.demo.viewer"));
    EXPECT_EQ(applicationIDOfName("com.veltrix.Kestrel.Router.vtsc_2ex", true),
              std::optional<std::string>("vtsc.x"));
    // The flag selects the Router prefix, and neither kind of name passes for the other.
    EXPECT_EQ(applicationIDOfName("com.veltrix.Kestrel.Router.vtsc_2ex"), std::nullopt);
    EXPECT_EQ(applicationIDOfName("com.veltrix.Kestrel.App.vtsc_2ex", true), std::nullopt);
    EXPECT_EQ(applicationIDOfName(":1.42"), std::nullopt);
    EXPECT_EQ(applicationIDOfName("org.freedesktop.DBus"), std::nullopt);
    // An empty label is not the empty id, which is written as an underscore.
    EXPECT_EQ(applicationIDOfName("com.veltrix.Kestrel.App."), std::nullopt);
}

}  // namespace
}  // namespace kestrel
