// Finding applications in desktop entries: real files in a scratch folder
// standing for $XDG_DATA_HOME and $XDG_DATA_DIRS.
#include "kestrel/desktop_entries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/private_bus.h"

namespace kestrel {
namespace {

using trellis::test::makeScratchFolder;
using trellis::test::removeFolderTree;

class DesktopEntriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = makeScratchFolder("kestrel-desktop-");
        ASSERT_FALSE(root.empty());
        home = root + "/home";
        system = root + "/system";
        std::filesystem::create_directories(home + "/applications");
        std::filesystem::create_directories(system + "/applications");
        std::filesystem::create_directories(root + "/bin");
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        setenv("XDG_DATA_DIRS", (system + "/:" + root + "/missing").c_str(), 1);
        setenv("PATH", (root + "/bin:/usr/bin:/bin").c_str(), 1);
        program = makeProgram("viewer");
    }
    void TearDown() override { removeFolderTree(root); }

    std::string makeProgram(const std::string& name) {
        const std::string path = root + "/bin/" + name;
        std::ofstream(path) << "#!/bin/sh\nexit 0\n";
        chmod(path.c_str(), 0755);
        return path;
    }

    void writeEntry(const std::string& folder, const std::string& file, const std::string& text) {
        std::filesystem::create_directories(
            std::filesystem::path(folder + "/applications/" + file).parent_path());
        std::ofstream(folder + "/applications/" + file) << text;
    }

    static std::string entryText(const std::string& appID, const std::string& exec,
                                 const std::string& extra = "") {
        return "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" + exec +
               "\nX-Kestrel-AppID=" + appID + "\n" + extra;
    }

    std::string root, home, system, program;
};

TEST_F(DesktopEntriesTest, FindsTheEntryNamingTheIdAndItsProgram) {
    writeEntry(system, "other.desktop", entryText("vtsc.other", program));
    writeEntry(system, "vendor/viewer.desktop",
               "# comment\n[Desktop Entry]\n Type = Application \n"
               "Exec=viewer --open %F\nX-Kestrel-AppID=vtsc.viewer\n"
               "[Desktop Action x]\nX-Kestrel-AppID=vtsc.action\n");
    const auto entry = findDesktopEntry("vtsc.viewer");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->program, program);  // found through $PATH
    EXPECT_EQ(entry->file, system + "/applications/vendor/viewer.desktop");
    EXPECT_FALSE(findDesktopEntry("vtsc.action").has_value());  // another group's key
    EXPECT_FALSE(findDesktopEntry("VTSC.VIEWER").has_value());
    EXPECT_FALSE(findDesktopEntry("vtsc.viewer ").has_value());
}

TEST_F(DesktopEntriesTest, EntriesThatDoNotCountAreSkipped) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"link", "[Desktop Entry]\nType=Link\nExec=" + program + "\nX-Kestrel-AppID=vtsc.viewer\n"},
        {"missing program", entryText("vtsc.viewer", root + "/bin/absent")},
        {"program not found in PATH", entryText("vtsc.viewer", "absent-program")},
        {"missing TryExec", entryText("vtsc.viewer", program, "TryExec=absent-program\n")},
        {"unterminated quote", entryText("vtsc.viewer", "\"" + program)},
        {"no Exec", "[Desktop Entry]\nType=Application\nX-Kestrel-AppID=vtsc.viewer\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeEntry(home, "viewer.desktop", c.text);
        EXPECT_FALSE(findDesktopEntry("vtsc.viewer").has_value());
    }
}

TEST_F(DesktopEntriesTest, TheUsersFolderComesFirstAndHidesTheSameDesktopId) {
    const std::string other = makeProgram("viewer-home");
    writeEntry(system, "a-viewer.desktop", entryText("vtsc.viewer", program));
    writeEntry(home, "b-viewer.desktop", entryText("vtsc.viewer", other));
    ASSERT_TRUE(findDesktopEntry("vtsc.viewer").has_value());
    EXPECT_EQ(findDesktopEntry("vtsc.viewer")->program, other);

    // a/viewer.desktop and a-viewer.desktop are the same desktop id.
    writeEntry(home, "b-viewer.desktop", entryText("vtsc.unrelated", other));
    writeEntry(home, "a/viewer.desktop", "[Desktop Entry]\nHidden=true\n");
    EXPECT_FALSE(findDesktopEntry("vtsc.viewer").has_value());
}

TEST_F(DesktopEntriesTest, LaunchArgumentsExpandFieldCodes) {
    DesktopEntry entry;
    entry.file = "/x/app.desktop";
    entry.program = "/opt/app";
    entry.name = "App";
    entry.icon = "app-icon";
    const struct {
        const char* exec;
        std::vector<std::string> extra;
        std::vector<std::string> arguments;
    } cases[] = {
        {"app", {"a b", "c"}, {"/opt/app", "a b", "c"}},
        {"app --x %U --y", {"1", "2"}, {"/opt/app", "--x", "1", "2", "--y"}},
        {"app %f %F", {"1"}, {"/opt/app", "1"}},
        {"app %i %c %k 100%% %d",
         {},
         {"/opt/app", "--icon", "app-icon", "App", "/x/app.desktop", "100%"}},
        {"app \"%U\"", {"1"}, {"/opt/app", "%U", "1"}},
        {"app \"quoted \\\"arg\\\"\"", {}, {"/opt/app", "quoted \"arg\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exec);
        entry.exec = c.exec;
        const auto arguments = launchArguments(entry, c.extra);
        ASSERT_TRUE(arguments.has_value());
        EXPECT_EQ(*arguments, c.arguments);
    }
}

}  // namespace
}  // namespace kestrel
