// Another user racing the host's start-up: in root's sticky folder that
// holds libTrellis.so, a process of user 65534 keeps changing what the name
// libKestrelWrapper.so is, while the host starts Trellis again and again.
// Whatever the timing, the attacker's library (whose constructor leaves a
// mark) must never be loaded. Real processes under another user id, so root
// only; the cases skip without root and run in CI.
//
// The link case needs fs.protected_symlinks off, or the kernel itself
// refuses to follow another user's link in a world-writable sticky folder
// and the attack never reaches Trellis: the test turns it off for its run
// and restores it. The case of a file that comes and goes does not depend
// on it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "tests/support/trellis_session.h"
#include "util/utf8_codec.h"

namespace trellis::test {
namespace {

constexpr uid_t kAttacker = 65534;
constexpr int kStarts = 300;
constexpr const char* kProtectedSymlinks = "/proc/sys/fs/protected_symlinks";

bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// fs.protected_symlinks at 0 while it lives, then as it was. It stays as it
// is when it cannot be written (a read-only /proc/sys).
class SymlinkProtectionOff {
public:
    SymlinkProtectionOff() {
        std::ifstream(kProtectedSymlinks) >> previous;
        if (previous.empty() || previous == "0") return;
        std::ofstream setting(kProtectedSymlinks);
        setting << "0\n";
        setting.flush();
        changed = setting.good();
    }
    ~SymlinkProtectionOff() {
        if (changed) std::ofstream(kProtectedSymlinks) << previous << "\n";
    }
    SymlinkProtectionOff(const SymlinkProtectionOff&) = delete;
    SymlinkProtectionOff& operator=(const SymlinkProtectionOff&) = delete;

    bool off() const {
        std::string now;
        std::ifstream(kProtectedSymlinks) >> now;
        return now == "0";
    }

private:
    std::string previous;
    bool changed = false;
};

// The names the attacker works with, ready before the fork: the child only
// makes system calls.
struct AttackPaths {
    std::string name;         // libKestrelWrapper.so, where Trellis looks
    std::string victimCopy;   // the victim's own messaging library
    std::string attackerLib;  // the attacker's library, in the same folder
    std::string spare;        // the attacker's second name
};

// Swaps `name` between a link to the victim's own copy, which a check
// accepts when it ignores the link's owner, and a link to the attacker's
// library: the two links trade names by rename (RENAME_EXCHANGE), so the
// name never goes missing and each flip is one system call.
[[noreturn]] void swapLinks(const AttackPaths& paths) {
    if (::symlink(paths.victimCopy.c_str(), paths.name.c_str()) != 0 ||
        ::symlink(paths.attackerLib.c_str(), paths.spare.c_str()) != 0)
        ::_exit(92);
    for (;;)
        ::renameat2(AT_FDCWD, paths.spare.c_str(), AT_FDCWD, paths.name.c_str(), RENAME_EXCHANGE);
}

// Makes `name` the attacker's library, then takes it away again: a check
// that finds nothing must not be followed by a load that finds something.
[[noreturn]] void comeAndGo(const AttackPaths& paths) {
    for (;;) {
        // A failed link (the name still there) just tries again.
        if (::link(paths.attackerLib.c_str(), paths.name.c_str()) == 0)
            ::unlink(paths.name.c_str());
    }
}

// The attacker: a child under user 65534 (no groups) running `attack` until
// it is killed, or its parent ends.
pid_t startAttacker(void (*attack)(const AttackPaths&), const AttackPaths& paths) {
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child != 0) return child;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kAttacker) != 0 || ::setuid(kAttacker) != 0)
        ::_exit(90);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // after setuid, which clears it
    if (::getppid() != parent) ::_exit(91);
    attack(paths);
    ::_exit(0);
}

void stopAttacker(pid_t child) {
    if (child <= 0) return;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

struct AttackCase {
    const char* what;
    void (*attack)(const AttackPaths&);
    bool needsLinksFollowed;  // depends on fs.protected_symlinks being off
};

void PrintTo(const AttackCase& attackCase, std::ostream* out) { *out << attackCase.what; }

class KestrelLibrarySwapTest : public ::testing::TestWithParam<AttackCase> {};

TEST_P(KestrelLibrarySwapTest, TheAttackersLibraryNeverRunsInTheHost) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root";
    const AttackCase& attackCase = GetParam();
    SymlinkProtectionOff protection;
    if (attackCase.needsLinksFollowed && !protection.off()) {
        std::printf("fs.protected_symlinks stays on: the kernel refuses these links itself\n");
    }

    TestHost host;
    ASSERT_TRUE(host.ready()) << host.setupError();
    // The victim holds nothing loaded: the loader would answer the name it
    // knows without looking at the folder.
    host.releaseKestrelControl();
    TemporaryFolder marks{"trellis-marks-"};
    ASSERT_FALSE(marks.path().empty());
    const std::string mark = marks.path() + "/constructor-ran";
    ::setenv("TRELLIS_CONSTRUCTOR_MARK", mark.c_str(), 1);

    // Root's sticky folder holding the victim's libTrellis.so and its own
    // copy of the messaging library, under another name.
    const std::string folder = host.folder();
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    AttackPaths paths{host.kestrelPath(), folder + "/own-kestrel.so", folder + "/attacker.so",
                      folder + "/.spare"};
    ASSERT_EQ(::rename(paths.name.c_str(), paths.victimCopy.c_str()), 0);
    std::filesystem::copy_file(TRELLIS_CONSTRUCTOR_MARK_LIBRARY, paths.attackerLib);
    ASSERT_EQ(::chown(paths.attackerLib.c_str(), kAttacker, kAttacker), 0);
    ASSERT_EQ(::chmod(paths.attackerLib.c_str(), 0755), 0);

    const pid_t attacker = startAttacker(attackCase.attack, paths);
    ASSERT_GT(attacker, 0);
    const std::u16string refusal = u"Refused to load library libKestrelWrapper.so : " +
                                   trellis::toUtf16(paths.name.c_str()) +
                                   u" could be replaced by another user !";
    // On a busy machine the attacker may not have run yet after kStarts
    // starts: the host goes on starting until it has met the attack once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int ran = 0;
    int accepted = 0;
    int starts = 0;
    for (; starts < kStarts ||
           (host.services().logCount(refusal) == 0 && std::chrono::steady_clock::now() < deadline);
         ++starts) {
        if (host.initialize(startupXml()) == 0) ++accepted;
        host.finalize();
        if (exists(mark)) {
            ++ran;
            ::unlink(mark.c_str());
        }
    }
    stopAttacker(attacker);
    ::unsetenv("TRELLIS_CONSTRUCTOR_MARK");
    ::chmod(folder.c_str(), 0700);

    EXPECT_EQ(ran, 0) << "the attacker's library ran in " << ran << " of " << starts << " starts";
    EXPECT_EQ(accepted, 0) << "a name another user controls was loaded in " << accepted << " of "
                           << starts << " starts";
    EXPECT_GT(host.services().logCount(refusal), 0u)
        << "the attacker's process never put anything in place";
}

INSTANTIATE_TEST_SUITE_P(Attacks, KestrelLibrarySwapTest,
                         ::testing::Values(AttackCase{"LinkSwappedByRename", &swapLinks, true},
                                           AttackCase{"FileThatComesAndGoes", &comeAndGo, false}),
                         [](const ::testing::TestParamInfo<AttackCase>& param) {
                             return param.param.what;
                         });

}  // namespace
}  // namespace trellis::test
