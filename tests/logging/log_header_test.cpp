// The log header block: its entries and their order, the product version
// from a real executable, and the system facts it is built from (os-release
// texts, kernel releases, uname).
#include "logging/log_header.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "logging/language_preference.h"
#include "logging/os_facts.h"
#include "tests/support/temporary_folder.h"
#include "util/string_utils.h"

namespace brio {
namespace {

// The parentheses matter: with braces the string would hold two characters, the one with code 78
// and the asterisk. Banner and footer are both this line.
const std::u16string kRule(78, u'*');

// Widens byte by byte, which is right for ASCII only. A byte of a longer UTF-8 sequence would
// become a wrong character, so text that may hold such bytes needs a real conversion.
std::u16string ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

using Entries = std::vector<std::pair<std::u16string, std::u16string>>;

// Copies the entries in the order of iteration, so that one comparison checks labels, values and
// order together.
Entries entriesInOrder(const LogHeader& header) {
    return Entries(header.entries.begin(), header.entries.end());
}

OsFacts debianFacts() {
    OsFacts facts;
    facts.osRelease =
        "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nID=debian\n";
    facts.kernelName = "Linux";
    facts.kernelRelease = "6.1.0-40-amd64";
    return facts;
}

// The numbers are joined as they are, with no check of their range: a negative one keeps its sign
// and the largest int32 is printed in full.
TEST(OsVersionTextTest, JoinsThreeDecimalsWithDots) {
    const struct {
        int32_t major, minor, servicePack;
        const char16_t* text;
    } cases[] = {
        {10, 0, 0, u"10.0.0"},
        {6, 1, 2, u"6.1.2"},
        {0, 0, 0, u"0.0.0"},
        {2147483647, -1, 1000, u"2147483647.-1.1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::u16string(c.text)));
        EXPECT_EQ(osVersionText(c.major, c.minor, c.servicePack), c.text);
    }
}

// The rule lines and the entries come from buildLogHeader; a header on its own has none of them.
TEST(LogHeaderTest, NewHeaderIsEmpty) {
    const LogHeader header;
    EXPECT_TRUE(header.banner.empty());
    EXPECT_TRUE(header.entries.empty());
    EXPECT_TRUE(header.footer.empty());
    EXPECT_FALSE(header.updateFlag);
}

TEST(LogHeaderTest, WithoutProductExecutableHasFiveEntriesInLabelOrder) {
    trellis::test::TemporaryFolder folder;
    ASSERT_FALSE(folder.path().empty());
    // Neither the file nor its folder VTS exists under the fresh temporary folder.
    const std::u16string missing = ascii(folder.path() + "/VTS/Tessera");

    // No path at all and a path to nothing must give the same header: the version entry is left
    // out, not shown empty.
    for (const std::u16string& executable : {std::u16string(), missing}) {
        SCOPED_TRACE(::testing::PrintToString(executable));
        LogHeader header;
        buildLogHeader(header, debianFacts(), u"en_GB", executable);
        EXPECT_EQ(header.banner, kRule);
        EXPECT_EQ(header.footer, kRule);
        EXPECT_FALSE(header.updateFlag);
        // The order is that of the labels as text, not that of insertion: "Bit" comes before "OS",
        // and the four OS labels follow by their next word. Each label carries its colon and
        // blank, which lookups by label must include.
        const Entries expected = {
            {u"Bit: ", u"64"},           {u"OS Build Version: ", u"40"},
            {u"OS Locale: ", u"en_GB"},  {u"OS Name: ", u"Debian GNU/Linux 12 (bookworm)"},
            {u"OS Version: ", u"6.1.0"},
        };
        EXPECT_EQ(entriesInOrder(header), expected);
    }
}

TEST(LogHeaderTest, ProductVersionComesFromTheExecutablesPackageNote) {
    trellis::test::TemporaryFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::filesystem::path vts = std::filesystem::path(folder.path()) / "VTS";
    std::filesystem::create_directory(vts);
    const std::u16string executable = ascii((vts / "Tessera").string());

    // The fixture is a real executable copied to the path given to buildLogHeader, so the version
    // is read from the file itself.
    std::filesystem::copy_file(TRELLIS_FIXTURE_VERSIONED, vts / "Tessera");
    LogHeader versioned;
    buildLogHeader(versioned, debianFacts(), u"en_US", executable);
    ASSERT_EQ(versioned.entries.count(u"VTS Version: "), 1u);
    EXPECT_EQ(versioned.entries.at(u"VTS Version: "), u"1.2.3.4");
    // V sorts after B and O, so the product version, where there is one, closes the header.
    EXPECT_EQ(std::prev(versioned.entries.end())->first, u"VTS Version: ");

    // The same path now holds an executable without a version. The option is needed because
    // copy_file otherwise fails on a file that exists.
    std::filesystem::copy_file(TRELLIS_FIXTURE_UNVERSIONED, vts / "Tessera",
                               std::filesystem::copy_options::overwrite_existing);
    // A new header, so that no version entry from the first build can remain in it.
    LogHeader unversioned;
    buildLogHeader(unversioned, debianFacts(), u"en_US", executable);
    EXPECT_EQ(unversioned.entries.count(u"VTS Version: "), 0u);
    EXPECT_EQ(unversioned.entries.size(), 5u);
}

// With no facts the five labels are all still there. Only the values shrink: an empty build, the
// name UNKNOWN and the version 0.0.0. The locale is passed in and does not depend on the facts.
TEST(LogHeaderTest, UnknownSystemDegradesToShorterValues) {
    LogHeader header;
    buildLogHeader(header, OsFacts{}, u"en_US", u"");
    const Entries expected = {
        {u"Bit: ", u"64"},          {u"OS Build Version: ", u""}, {u"OS Locale: ", u"en_US"},
        {u"OS Name: ", u"UNKNOWN"}, {u"OS Version: ", u"0.0.0"},
    };
    EXPECT_EQ(entriesInOrder(header), expected);
}

TEST(LogHeaderTest, BuiltOnThisMachineShowsItsKernelAndName) {
    struct utsname names;
    ASSERT_EQ(uname(&names), 0);
    // The expected values come from the same parsers that have their own tests below. What is
    // checked here is that the real system's facts reach the right entries.
    const KernelVersion kernel = parseKernelRelease(names.release);

    LogHeader header;
    buildLogHeader(systemLogEnv(), header);
    EXPECT_EQ(header.banner, kRule);
    EXPECT_EQ(header.footer, kRule);
    EXPECT_EQ(header.entries.at(u"Bit: "), u"64");
    EXPECT_EQ(header.entries.at(u"OS Version: "),
              osVersionText(kernel.major, kernel.minor, kernel.patch));
    EXPECT_EQ(header.entries.at(u"OS Build Version: "), ascii(kernel.build));
    std::u16string name;
    const std::string displayName = osDisplayName(readOsFacts(systemLogEnv()));
    // os-release is UTF-8 and may hold more than ASCII, so the name is converted properly here and
    // not with ascii().
    ASSERT_TRUE(trellis::StringUtils::UTF8ToNative(displayName.c_str(), name));
    EXPECT_EQ(header.entries.at(u"OS Name: "), name);
    std::u16string language;
    ASSERT_TRUE(languagePreference(systemLogEnv(), language));
    EXPECT_EQ(header.entries.at(u"OS Locale: "), language);
    // An installed product may add its version as a sixth entry, so the count is certain only
    // where the executable is absent.
    if (!std::filesystem::exists("/opt/Veltrix/Veltrix Tessera/VTS/Tessera")) {
        EXPECT_EQ(header.entries.size(), 5u);
    }
}

TEST(OsFactsTest, ReadsUnameAndOsRelease) {
    struct utsname names;
    ASSERT_EQ(uname(&names), 0);
    const OsFacts facts = readOsFacts(systemLogEnv());
    EXPECT_EQ(facts.kernelName, names.sysname);
    EXPECT_EQ(facts.kernelRelease, names.release);
    // Some systems have no such file; the facts then simply lack the text, which is no error.
    if (std::filesystem::exists("/etc/os-release")) {
        EXPECT_FALSE(facts.osRelease.empty());
    }
}

TEST(OsFactsTest, KernelReleaseGivesVersionAndBuild) {
    const struct {
        const char* release;
        int32_t major, minor, patch;
        // Text, so that no build ("") differs from build "0". Leading zeros are dropped, "007"
        // gives "7", but a single zero stays.
        const char* build;
    } cases[] = {
        {"6.1.0-40-amd64", 6, 1, 0, "40"},
        {"7.3.0-fc-v793", 7, 3, 0, "793"},
        {"6.8.0-1012-azure", 6, 8, 0, "1012"},
        {"5.15.167.4-microsoft-standard-WSL2", 5, 15, 167, "4"},
        {"6.6.30", 6, 6, 30, ""},
        {"6.10", 6, 10, 0, ""},
        {"6.10-rc3", 6, 10, 0, "3"},
        {"4.19.0-007-x", 4, 19, 0, "7"},
        {"4.19.0-0", 4, 19, 0, "0"},
        {"99999999999.1.2", 2147483647, 1, 2, ""},
        {"", 0, 0, 0, ""},
        {"abc", 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.release);
        const KernelVersion version = parseKernelRelease(c.release);
        // A number too large for 32 bits stops at 2147483647 instead of wrapping, and the numbers
        // after it are still read.
        EXPECT_EQ(version.major, c.major);
        EXPECT_EQ(version.minor, c.minor);
        EXPECT_EQ(version.patch, c.patch);
        EXPECT_EQ(version.build, c.build);
    }
}

// The name is PRETTY_NAME, else the kernel name, else UNKNOWN; NAME is not used even when it is
// the only one there. An empty value counts as none.
TEST(OsFactsTest, DisplayNameFromOsReleaseElseKernelName) {
    const struct {
        // Read much as a shell reads assignments: quotes of either kind are removed, backslash
        // escapes within double quotes are resolved, blanks around the line and a carriage return
        // are dropped, and the last of several assignments wins. Comment lines and longer keys
        // such as PRETTY_NAME_EXTRA do not match.
        const char* osRelease;
        const char* kernelName;
        const char* name;
    } cases[] = {
        {"NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Linux",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Fedora Linux 40'\n", "Linux", "Fedora Linux 40"},
        {"PRETTY_NAME=Alpine\r\n", "Linux", "Alpine"},
        {"PRETTY_NAME=\"Say \\\"hi\\\" \\\\ \\$x\"\n", "Linux", "Say \"hi\" \\ $x"},
        {"  PRETTY_NAME=\"Indented\"  \n", "Linux", "Indented"},
        {"PRETTY_NAME=\"First\"\nPRETTY_NAME=\"Last\"", "Linux", "Last"},
        {"# PRETTY_NAME=\"Comment\"\nPRETTY_NAME_EXTRA=x\nNAME=Other\n", "Linux", "Linux"},
        {"PRETTY_NAME=\"\"\n", "Linux", "Linux"},
        {"", "Linux", "Linux"},
        {"", "", "UNKNOWN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.osRelease);
        OsFacts facts;
        facts.osRelease = c.osRelease;
        facts.kernelName = c.kernelName;
        EXPECT_EQ(osDisplayName(facts), c.name);
    }
}

}  // namespace
}  // namespace brio
