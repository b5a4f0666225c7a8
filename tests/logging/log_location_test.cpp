// Where the own log lives, as the target and the log reader both find it,
// and its rolled copies in the order of the times in their names.
#include "logging/log_location.h"

#include <sys/stat.h>

#include "tests/support/log_file_test_support.h"

namespace brio::test {
namespace {

using LogLocationTest = FakeEnvTest;

// Keeps the order of the paths, which is what the tests compare. A path without a slash comes back
// whole, since npos + 1 is 0.
std::vector<std::string> namesOf(const std::vector<std::u16string>& paths) {
    std::vector<std::string> names;
    for (const std::u16string& path : paths) names.push_back(u8(path.substr(path.rfind(u'/') + 1)));
    return names;
}

TEST_F(LogLocationTest, TheLogIsWhereTheTargetWritesItAndFindingItCreatesNothing) {
    std::u16string path;
    ASSERT_TRUE(ownLogFile(env(), path));
    EXPECT_EQ(path, u16(logPath()));
    std::u16string folder;
    ASSERT_TRUE(ownLogFolder(env(), folder));
    EXPECT_EQ(folder, u16(logFolder()));
    // Must be checked before the target starts, because the start creates this folder. A mere
    // reader of the log leaves no trace.
    EXPECT_FALSE(exists(tmp() + "/Tessera"));

    const auto target = started();
    writeText(*target, 30, u"here");
    EXPECT_EQ(messages(), (std::vector<std::u16string>{u"here"}));
}

// The names are compared by date, not as text: "2026-1-9" comes before "2026-1-10", which a text
// order would reverse. The files are created out of order, so the result cannot come from the
// order of creation.
TEST_F(LogLocationTest, RolledCopiesComeOldestFirstByTheTimeInTheirNames) {
    makeLogFolder();
    for (const char* name : {
             "trellis 2026-1-10 07-00-00.log",
             "trellis 2026-1-9 08-05-09.log",
             "trellis 2025-12-31 23-59-59.log",
             "trellis 2026-1-10 07-00-01.log",
             "trellis 2026-1-10 17-00-00.log",
             // Not rolled copies of trellis.log:
             "trellis.log",
             "trellis 2026-1-10.log",
             "trellis 2026-1-10 7-00-00.log",
             "Trellis 2026-1-1 00-00-00.log",
             "trellis 2026-1-1 00-00-00.txt",
             "trellisX 2026-1-1 00-00-00.log",
             "trellis 2026-1-1 00-00-00.log.tmp",
             ".trellis.lock",
             "dpx.trace",
         }) {
        // Empty files are enough, as only the names decide. Those refused differ from a rolled
        // name in one point each, such as an hour of one digit, a capital in the stem or a further
        // ending.
        writeBytesTo(logFolder() + "/" + name, "");
    }
    EXPECT_EQ(namesOf(rolledLogFiles(env(), u16(logPath()))), (std::vector<std::string>{
                                                                  "trellis 2025-12-31 23-59-59.log",
                                                                  "trellis 2026-1-9 08-05-09.log",
                                                                  "trellis 2026-1-10 07-00-00.log",
                                                                  "trellis 2026-1-10 07-00-01.log",
                                                                  "trellis 2026-1-10 17-00-00.log",
                                                              }));
    // A folder that does not exist gives an empty list.
    EXPECT_TRUE(rolledLogFiles(env(), u16(tmp() + "/missing/trellis.log")).empty());
}

// Ties the two sides together: what rolledFileName makes, rolledLogFiles must recognise. A change
// to the form of the name on one side alone fails here.
TEST_F(LogLocationTest, TheRollersOwnNamesAreFound) {
    const auto target = started();
    std::vector<std::string> expected;
    // The steps add up: the start, one second later, then nine days after that, so 2026-1-5
    // 08-05-09, 2026-1-5 08-05-10 and 2026-1-14 08-05-10. As text the last would sort first. All
    // three are int64_t because the braced list needs one type.
    for (const int64_t step : {int64_t{0}, int64_t{1000}, int64_t{9} * 24 * 3600 * 1000}) {
        env().advance(step);
        const std::u16string rolled = target->rolledFileName(u16(logPath()));
        writeBytesTo(u8(rolled), "");
        // Collected while time moves forward, so the list is already oldest first.
        expected.push_back(u8(rolled.substr(rolled.rfind(u'/') + 1)));
    }
    EXPECT_EQ(namesOf(rolledLogFiles(env(), u16(logPath()))), expected);
}

}  // namespace
}  // namespace brio::test
