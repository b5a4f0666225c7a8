// cmake --install into a temporary prefix: the layout, the pkg-config files,
// and the two examples of docs/examples built against the installed tree,
// once with find_package and once with pkg-config, then run on a private bus
// (the external application, on the installed messaging library, against the
// installed trellis-host), and the service started on demand by its
// activation file.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/install/install_test_support.h"
#include "tests/support/private_bus.h"

namespace trellis::test {
namespace {

using namespace std::chrono_literals;

// Checks an installed copy of the project as a user of it would: the fixture runs cmake --install
// into a prefix inside a fresh scratch folder before each test, and the tests then look at that
// tree instead of the build folder. Some tests read files or ask pkg-config, systemd-analyze and
// python3 about them; others start installed programs on a private bus and follow the text they
// print. The two example tests build the same sources in different ways and hand the programs to
// runExamples. Since each test installs afresh, no test depends on what another one left behind.
constexpr const char* kStrictC = "-Wall -Wextra -Werror -pedantic";

// GoogleTest makes a new object of this class per test, so scratch and prefix are never shared
// between tests. The helpers below build paths under prefix and have no meaning before SetUp has
// run to its end.
class InstalledTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string reason = installSkipReason();
        // A skip or a failed ASSERT in SetUp keeps the test body from running, so the bodies may
        // rely on a complete install without checking for it.
        if (!reason.empty()) GTEST_SKIP() << reason;
        scratch = makeScratchFolder("trellis-install-test-");
        ASSERT_FALSE(scratch.empty());
        prefix = scratch + "/prefix";
        const RunResult install =
            runToEnd({TRELLIS_CMAKE, "--install", TRELLIS_BUILD_DIR, "--prefix", prefix});
        // Asserted with the install's own output as the message: had the install failed, the
        // checks in the body would report many missing files instead of the one cause.
        ASSERT_EQ(install.status, 0) << install.output;
    }
    // GoogleTest calls this after a failure and after a skip in SetUp as well; after a skip,
    // scratch is still the empty string.
    void TearDown() override { removeFolderTree(scratch); }

    std::string installed(const std::string& relative) const { return prefix + "/" + relative; }
    std::string libraryDir() const { return installed(TRELLIS_INSTALL_LIBDIR); }
    std::string examplesDir() const { return installed(TRELLIS_INSTALL_DOCDIR) + "/examples"; }
    // Puts the prefix's own .pc files on pkg-config's search path, which it searches before its
    // built-in folders, so a Trellis installed on the machine does not answer in their place.
    Environment pkgConfigEnvironment() const {
        return {{"PKG_CONFIG_PATH", libraryDir() + "/pkgconfig"}};
    }

    // The file the dynamic loader would load for `program`'s NEEDED entry
    // libKestrelWrapper.so, by its own account, with nothing of ours in
    // LD_LIBRARY_PATH; empty when it finds none.
    static std::string loadedMessagingLibrary(const std::string& program) {
        // With LD_TRACE_LOADED_OBJECTS set, the loader lists the libraries it resolved and exits
        // without entering the program's main, the way ldd works. So the program needs no bus
        // here.
        const RunResult trace =
            runToEnd({program}, {{"LD_TRACE_LOADED_OBJECTS", "1"}, {"LD_LIBRARY_PATH", ""}});
        const std::string marker = "libKestrelWrapper.so => ";
        const auto line = trace.output.find(marker);
        if (line == std::string::npos) return {};
        // The path ends at the blank before the load address: from "libKestrelWrapper.so =>
        // /p/lib/libKestrelWrapper.so (0x7f...)" this keeps "/p/lib/libKestrelWrapper.so". For "=>
        // not found" it keeps "not", which resolves to the empty string unless a file of that name
        // is in the working folder.
        const auto start = line + marker.size();
        return resolvedPath(trace.output.substr(start, trace.output.find(' ', start) - start));
    }

    // minimal_host starts Trellis as its own service; minimal_app, on the
    // installed libKestrelWrapper.so, registers with the installed
    // trellis-host as the service, gets its feature answer, and then a
    // command of a host applet.
    void runExamples(const std::string& hostProgram, const std::string& appProgram) {
        // Both sides are resolved, as the library may be reached through a symbolic link or a path
        // with ".." in it; comparing the plain strings would fail for the same file.
        EXPECT_EQ(loadedMessagingLibrary(appProgram),
                  resolvedPath(libraryDir() + "/libKestrelWrapper.so"));
        // Declared before the child processes, so it is destroyed after them, and they have their
        // bus for as long as they live. A failed ASSERT in this helper returns from the helper
        // alone, not from the calling test, so nothing that relies on it should follow the call.
        PrivateBus bus;
        ASSERT_FALSE(bus.address().empty());
        const Environment environment = peerEnvironment(bus.address(), scratch);

        const RunResult host = runToEnd({hostProgram}, environment, 60s);
        EXPECT_EQ(host.status, 0) << host.output;
        // Each text is searched from the start of the output, so this checks that the steps were
        // reported, not their order. Standard error comes after standard output in the result, so
        // order across the two would mean nothing anyway.
        for (
            const char* expected :
            {"minimal_host: loading ", "initialize: 0",
             "answer to VTSC.Trellis.registerMsg: \"Success\"",
             "host received message=vtsc.example.Hello targetType=Applet targetID=vtsc.example.applet",
             "answer to vtsc.example.Hello: \"Success\"", "answer to isAppRunning: \"1\"",
             "finalize: 0"}) {
            EXPECT_NE(host.output.find(expected), std::string::npos) << expected << "\n"
                                                                     << host.output;
        }
        const std::string loading = "minimal_host: loading ";
        const auto at = host.output.find(loading);
        if (at != std::string::npos) {
            // Takes the rest of the line after the marker. If the line were the last one and had
            // no newline, the length would come out far too large, and substr would stop at the
            // end of the text.
            const auto start = at + loading.size();
            const std::string loaded =
                host.output.substr(start, host.output.find('\n', start) - start);
            // The host example reports which library it loaded; this ties that path to the prefix,
            // so the run above cannot have passed on the copy in the build folder.
            EXPECT_EQ(resolvedPath(loaded), resolvedPath(libraryDir() + "/libTrellis.so"))
                << host.output;
        }

        auto service = ChildProcess::start({installed(TRELLIS_INSTALL_BINDIR) + "/trellis-host",
                                            "--library", libraryDir() + "/libTrellis.so",
                                            "--service", "--app-id", kServiceAppID},
                                           environment);
        ASSERT_NE(service, nullptr);
        // The application is started after this text has appeared, because it registers with the
        // service and needs one that is already up to answer it.
        ASSERT_TRUE(service->waitForOutput("\" -> 0", 20s))
            << service->output() << service->errors();
        auto app = ChildProcess::start({appProgram}, environment);
        ASSERT_NE(app, nullptr);
        // Waits for the feature answer before the ping is sent. The application gets that answer
        // after registering, so by then the service knows where to deliver the ping.
        ASSERT_TRUE(app->waitForOutput("featureCapabilityResponse from vtsc.trellis.service", 20s))
            << app->output() << app->errors() << service->output();
        EXPECT_NE(app->output().find("<feature>missingfontwf</feature><status>success</status>"),
                  std::string::npos)
            << app->output();

        HostScript script(*service);
        // The service process reads this line as a host command: an applet sends vtsc.example.Ping
        // to the application, version 1.0. The quotation marks belong to the expected answer, as
        // command() returns the answer as the host prints it.
        EXPECT_EQ(script.command("vtsc.example.Ping to=Applet:vtsc.example.app:1.0 "
                                 "from=vtsc.example.applet:1.0:1 data='<ping/>'"),
                  "\"Success\"")
            << "service:\n"
            << service->output() << service->errors() << "\napp:\n"
            << app->output() << app->errors();
        // The application ends by itself once it has had the command. Its remaining output is
        // examined after this wait, so those checks need no waiting of their own.
        EXPECT_EQ(app->wait(20s), 0) << app->output() << app->errors();
        EXPECT_NE(app->output().find(
                      "received kestrel.SuiteMessage.vtsc.example.Ping from vtsc.trellis.service"),
                  std::string::npos)
            << app->output();
        EXPECT_NE(app->output().find("minimal_app: done"), std::string::npos) << app->output();
    }

    // The folder that TearDown removes. The prefix, the example builds and the peers' temporary
    // files all go inside it, so a test that needs another file should put it here too.
    std::string scratch;
    std::string prefix;
};

TEST_F(InstalledTreeTest, LaysOutLibrariesProgramsHeadersDocsAndPackageFiles) {
    const std::string lib = TRELLIS_INSTALL_LIBDIR;
    const std::string doc = TRELLIS_INSTALL_DOCDIR;
    // Paths relative to the prefix, built from the install folders the build was configured with,
    // so another library or documentation folder needs no change here. The std::string(...) around
    // a macro is needed because two string literals cannot be joined with +.
    const std::vector<std::string> files = {
        lib + "/libTrellis.so",
        lib + "/libKestrelWrapper.so",  // beside libTrellis.so, which loads it from its own folder
        std::string(TRELLIS_INSTALL_BINDIR) + "/trellis-host",
        std::string(TRELLIS_INSTALL_BINDIR) + "/kestrel",
        std::string(TRELLIS_INSTALL_BINDIR) + "/trellis-log",
        std::string(TRELLIS_INSTALL_INCLUDEDIR) + "/trellis/trellis_host.h",
        std::string(TRELLIS_INSTALL_INCLUDEDIR) + "/trellis/kestrel_wrapper.h",
        doc + "/host-authors.md",
        doc + "/external-applications.md",
        doc + "/operators.md",
        doc + "/python-applications.md",
        doc + "/examples/CMakeLists.txt",
        doc + "/examples/minimal_host.c",
        doc + "/examples/minimal_app.c",
        doc + "/examples/minimal_app.py",
        lib + "/cmake/Trellis/TrellisConfig.cmake",
        lib + "/cmake/Trellis/TrellisConfigVersion.cmake",
        lib + "/pkgconfig/trellis.pc",
        lib + "/pkgconfig/trellis-kestrel.pc",
        std::string(TRELLIS_INSTALL_DATADIR) + "/dbus-1/interfaces/com.veltrix.Kestrel1.xml",
        std::string(TRELLIS_INSTALL_SYSTEMDUSERUNITDIR) + "/trellis-host.service",
        std::string(TRELLIS_INSTALL_DATADIR) +
            "/dbus-1/services/com.veltrix.Kestrel.App.vtsc_2etrellis_2eservice.service",
        std::string(TRELLIS_INSTALL_MANDIR) + "/man1/trellis-host.1.gz",
        std::string(TRELLIS_INSTALL_MANDIR) + "/man1/kestrel.1.gz",
        std::string(TRELLIS_INSTALL_MANDIR) + "/man1/trellis-log.1.gz",
        std::string(TRELLIS_INSTALL_DATADIR) + "/bash-completion/completions/trellis-host",
        std::string(TRELLIS_INSTALL_DATADIR) + "/bash-completion/completions/kestrel",
        std::string(TRELLIS_INSTALL_DATADIR) + "/bash-completion/completions/trellis-log",
        doc + "/copyright",
        doc + "/changelog.gz",
        std::string(TRELLIS_INSTALL_DATADIR) + "/lintian/overrides/trellis",
    };
    // EXPECT and not ASSERT, so that one run names all the files that are missing.
    for (const std::string& file : files) EXPECT_TRUE(isRegularFile(installed(file))) << file;
    for (const char* module :
         {"__init__.py", "application.py", "checks.py", "documents.py", "library.py", "names.py"}) {
        EXPECT_TRUE(
            isRegularFile(installed(std::string(TRELLIS_INSTALL_PYTHONDIR) + "/kestrel/" + module)))
            << module;
    }
}

// The Python module as installed: python3 imports it from the prefix's
// dist-packages, and it loads the messaging library of the same prefix
// (nothing of ours in LD_LIBRARY_PATH) for the queries it leaves to it.
TEST_F(InstalledTreeTest, ThePythonModuleLoadsTheMessagingLibraryOfItsOwnTree) {
    const std::string modules = installed(TRELLIS_INSTALL_PYTHONDIR);
    // Prints two lines: the file the package was imported from, then the name the messaging
    // library was loaded under. The -B option keeps python3 from writing bytecode folders into the
    // installed tree.
    const RunResult loaded = runToEnd(
        {"/usr/bin/python3", "-B", "-c",
         "import kestrel, kestrel.library as l; print(kestrel.__file__); print(l._library()._name)"},
        {{"PYTHONPATH", modules}, {"LD_LIBRARY_PATH", ""}});
    ASSERT_EQ(loaded.status, 0) << loaded.output;
    // Exit status 0 means that both print calls ran, so a first newline exists and the library's
    // name starts right after it.
    const auto newline = loaded.output.find('\n');
    EXPECT_EQ(resolvedPath(loaded.output.substr(0, newline)),
              resolvedPath(modules + "/kestrel/__init__.py"))
        << loaded.output;
    const std::string library = loaded.output.substr(newline + 1);
    EXPECT_EQ(resolvedPath(library.substr(0, library.find('\n'))),
              resolvedPath(libraryDir() + "/libKestrelWrapper.so"))
        << loaded.output;
}

// The user service as installed: it starts the installed trellis-host, and
// systemd's own checker finds nothing to say about it (its manual page
// included, which the unit names).
TEST_F(InstalledTreeTest, TheUserServiceRunsTheInstalledHostAndPassesSystemdsChecks) {
    const std::string unit =
        installed(std::string(TRELLIS_INSTALL_SYSTEMDUSERUNITDIR) + "/trellis-host.service");
    const RunResult text = runToEnd({"/bin/cat", unit});
    // The newlines at both ends make this match a whole line, so an extra option at the end would
    // fail it. ${KESTREL_SERVICE_APP_ID} is literal text here; systemd replaces it when it starts
    // the unit.
    EXPECT_NE(text.output.find(
                  "\nExecStart=" + installed(TRELLIS_INSTALL_BINDIR) +
                  "/trellis-host --service --app-id ${KESTREL_SERVICE_APP_ID} --stay\n"),
              std::string::npos)
        << text.output;
    EXPECT_NE(text.output.find("\nType=notify\n"), std::string::npos) << text.output;
    // Skips just the part that needs the checker: the two expectations above have already been
    // evaluated, and GoogleTest still reports the test as failed if one of them failed.
    if (!isRegularFile("/usr/bin/systemd-analyze"))
        GTEST_SKIP() << "systemd-analyze is not installed";
    // The user manager that verify sets up wants a runtime folder of its own.
    const std::string runtime = scratch + "/runtime";
    ASSERT_EQ(runShell("mkdir -m 0700 '" + runtime + "'").status, 0);
    // MANPATH leads man to the manual page inside the prefix, which is not among the folders it
    // searches by default.
    const Environment environment{{"XDG_RUNTIME_DIR", runtime},
                                  {"MANPATH", installed(TRELLIS_INSTALL_MANDIR)}};
    const RunResult verify =
        runToEnd({"/usr/bin/systemd-analyze", "--user", "verify", unit}, environment);
    EXPECT_EQ(verify.status, 0) << verify.output;
    // Compared apart from the status, because a remark that leaves the status at 0 should fail the
    // test as well.
    EXPECT_EQ(verify.output, "") << "systemd-analyze has remarks";

    // The check does fail a unit that is wrong.
    const std::string broken = scratch + "/broken.service";
    // Makes a copy with two faults: an unknown service type, and a program path that does not
    // exist. The second expression replaces the text up to the first blank, so
    // "ExecStart=/p/bin/trellis-host --service" becomes "ExecStart=/absent/trellis-host --service"
    // and keeps its arguments.
    ASSERT_EQ(
        runShell(
            "sed 's/^Type=notify/Type=notify-please/; s|^ExecStart=[^ ]*|ExecStart=/absent/trellis-host|' '" +
            unit + "' > '" + broken + "'")
            .status,
        0);
    // Same command and environment as for the good unit, so the empty output there can be read as
    // approval and not as a checker that looked at nothing. Both faults have to be named.
    const RunResult wrong =
        runToEnd({"/usr/bin/systemd-analyze", "--user", "verify", broken}, environment);
    EXPECT_NE(wrong.status, 0) << wrong.output;
    EXPECT_NE(wrong.output.find("notify-please"), std::string::npos) << wrong.output;
    EXPECT_NE(wrong.output.find("/absent/trellis-host"), std::string::npos) << wrong.output;
}

// Started on demand: on a private bus whose configuration names the
// installed services folder, with no trellis-host running, the first
// message for the service (a kestrel send) starts the installed trellis-host
// through the installed activation file, and the service then routes.
TEST_F(InstalledTreeTest, TheFirstMessageForTheServiceStartsItThroughTheActivationFile) {
    const std::string services =
        installed(std::string(TRELLIS_INSTALL_DATADIR) + "/dbus-1/services");
    // The application id vtsc.trellis.service as the last element of a bus name: a dot would start
    // a new element, so each is written as _2e, its character code in hexadecimal. The activation
    // file is named after the same string.
    const std::string busName = "com.veltrix.Kestrel.App.vtsc_2etrellis_2eservice";
    const std::string host = installed(TRELLIS_INSTALL_BINDIR) + "/trellis-host";
    const std::string activation =
        runToEnd({"/bin/cat", services + "/" + busName + ".service"}).output;
    // If the section header is missing, find returns npos, and substr would throw for a start past
    // the end. Taking the smaller of npos and the size gives an empty string instead, and the
    // comparison fails with a readable difference. Text before the header is ignored; what follows
    // it has to match to the last character.
    EXPECT_EQ(activation.substr(std::min(activation.find("[D-BUS Service]"), activation.size())),
              "[D-BUS Service]\nName=" + busName + "\nExec=" + host +
                  " --service --app-id vtsc.trellis.service --stay\n"
                  "SystemdService=trellis-host.service\n");
    const RunResult unit =
        runToEnd({"/bin/cat", installed(std::string(TRELLIS_INSTALL_SYSTEMDUSERUNITDIR) +
                                        "/trellis-host.service")});
    // The unit and the activation file have to agree on the bus name, since the activation file's
    // SystemdService line hands the start over to this unit where systemd does the activation.
    EXPECT_NE(unit.output.find("\nBusName=" + busName + "\n"), std::string::npos) << unit.output;
    EXPECT_NE(unit.output.find("\nWatchdogSec=30s\n"), std::string::npos) << unit.output;

    PrivateBus bus(false, {}, services);
    ASSERT_FALSE(bus.address().empty());
    const Environment environment = peerEnvironment(bus.address(), scratch);
    const std::string kestrel = installed(TRELLIS_INSTALL_BINDIR) + "/kestrel";
    // Runs a new query at each call, so eventually() sees the present state each time it asks. The
    // result holds standard error too, so comparing it with exactly "0\n" or "1\n" also rejects an
    // answer that came with a complaint.
    auto running = [&](const std::string& appID) {
        return runToEnd({kestrel, "running", appID}, environment, 20s).output;
    };
    // Asserted because a service that was already running would make the rest of the test prove
    // nothing about activation.
    ASSERT_EQ(running(kServiceAppID), "0\n") << "a query starts nothing";

    auto listener =
        ChildProcess::start({kestrel, "--app-id", "vtsc.demo.listener", "listen", "--commands"},
                            environment);
    ASSERT_NE(listener, nullptr);
    ASSERT_TRUE(eventually([&] { return running("vtsc.demo.listener") == "1\n"; }, 20s));
    // The listener is on the bus by now, and the service is still not running: neither a query nor
    // another application's arrival has started it, which leaves the send below as the cause.
    EXPECT_EQ(running(kServiceAppID), "0\n");

    // Gets a longer limit than the queries, as the time for the bus to start the host is part of
    // this call.
    const RunResult first =
        runToEnd({kestrel, "--app-id", "vtsc.demo.sender", "send", "vtsc.demo.Started", "first"},
                 environment, 60s);
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_NE(first.output.find("to vtsc.trellis.service: result 0"), std::string::npos)
        << first.output;
    ASSERT_EQ(running(kServiceAppID), "1\n");
    const RunResult pid = runToEnd({kestrel, "pid", kServiceAppID}, environment, 20s);
    const pid_t started = static_cast<pid_t>(std::atoi(pid.output.c_str()));
    // atoi gives 0 for text that is not a number. Going on with 0 or a negative number would make
    // the kill at the end signal a whole group of processes, the test's own included, so the test
    // stops here instead.
    ASSERT_GT(started, 0) << pid.output;
    // /proc/<pid>/exe is a link to the program file the process runs, which shows that the bus
    // started the host of this prefix and not another one.
    EXPECT_EQ(resolvedPath("/proc/" + std::to_string(started) + "/exe"), resolvedPath(host));

    // The started service routes: a registration, then a message of the type.
    listener->writeInput("register vtsc.demo.Started\n");
    // The second message has to wait for this confirmation: sent earlier, it could be routed
    // before the service knew that the listener wants the type.
    EXPECT_TRUE(
        listener->waitForOutput("registered vtsc.demo.Started with vtsc.trellis.service: result 0",
                                20s))
        << listener->output() << listener->errors();
    const RunResult second =
        runToEnd({kestrel, "--app-id", "vtsc.demo.sender", "send", "vtsc.demo.Started", "second"},
                 environment, 60s);
    EXPECT_EQ(second.status, 0) << second.output;
    // The sender addressed the service, and the listener sees the service as the origin, under the
    // type's name with kestrel.SuiteMessage. in front. So the message was passed on by the service
    // and did not come straight from the sender.
    EXPECT_TRUE(listener->waitForOutput(
        "received name=\"kestrel.SuiteMessage.vtsc.demo.Started\" from=\"vtsc.trellis.service\"",
        20s))
        << listener->output() << listener->errors();
    EXPECT_NE(listener->output().find("payload=\"second\""), std::string::npos)
        << listener->output();

    // The bus's child, not ours: ended by its process id.
    kill(started, SIGTERM);
    // Waits until the service has left the bus, so that it is not still at work when the bus ends
    // and TearDown removes the tree it was started from.
    EXPECT_TRUE(eventually([&] { return running(kServiceAppID) == "0\n"; }, 20s));
}

TEST_F(InstalledTreeTest, InstalledKestrelFindsTheMessagingLibraryOfItsOwnTree) {
    // The prefix is a scratch folder outside the loader's default ones, so the library is found
    // through the search path stored in the installed program.
    EXPECT_EQ(loadedMessagingLibrary(installed(TRELLIS_INSTALL_BINDIR) + "/kestrel"),
              resolvedPath(libraryDir() + "/libKestrelWrapper.so"));
}

TEST_F(InstalledTreeTest, PkgConfigNamesTheInstalledFiles) {
    const Environment environment = pkgConfigEnvironment();
    // The path of the one "-X<path>" word that `flags` starts with.
    auto pathOf = [](const std::string& flags, const std::string& option) {
        // Returns an empty string when the flags start with something else. For "-I/p/include\n"
        // the newline is at 12, and 12 - 2 characters from position 2 on give "/p/include".
        if (flags.rfind(option, 0) != 0) return std::string();
        return resolvedPath(
            flags.substr(option.size(), flags.find_first_of(" \n") - option.size()));
    };
    // Hosts link nothing (trellis); applications link the messaging library
    // (trellis-kestrel), and get the same headers.
    const struct {
        const char* module;
        const char* linked;  // what --libs names after -L<libdir>, or nullptr for no --libs at all
    } modules[] = {{"trellis", nullptr}, {"trellis-kestrel", "-lKestrelWrapper"}};
    for (const auto& module : modules) {
        SCOPED_TRACE(module.module);
        const std::string name = module.module;
        EXPECT_EQ(runShell("pkg-config --modversion " + name, environment).output,
                  std::string(TRELLIS_VERSION) + "\n");
        const RunResult cflags = runShell("pkg-config --cflags " + name, environment);
        EXPECT_EQ(pathOf(cflags.output, "-I"), resolvedPath(installed(TRELLIS_INSTALL_INCLUDEDIR)))
            << cflags.output;
        const RunResult libs = runShell("pkg-config --libs " + name, environment);
        // Checked before the text is looked at: for the trellis module blank output is the right
        // answer, and a pkg-config that failed could leave blank output too.
        ASSERT_EQ(libs.status, 0) << libs.output;
        if (module.linked == nullptr) {
            EXPECT_EQ(libs.output.find_first_not_of(" \n"), std::string::npos) << libs.output;
        } else {
            EXPECT_EQ(pathOf(libs.output, "-L"), resolvedPath(libraryDir())) << libs.output;
            // For "-L/p/lib -lKestrelWrapper \n" this keeps what follows the first blank, and the
            // next line cuts the trailing blank and newline. The comparison is with the whole
            // rest, so one more library on the line fails it.
            const std::string rest = libs.output.substr(libs.output.find(' ') + 1);
            EXPECT_EQ(rest.substr(0, rest.find_last_not_of(" \n") + 1), module.linked)
                << libs.output;
        }
    }
    // Both variables are asked of the trellis module, the one for hosts: a host gets no link flags
    // from it, so it needs the files' paths to load them at run time.
    for (const char* library : {"trellis_library", "kestrel_library"}) {
        const RunResult variable =
            runShell(std::string("pkg-config --variable=") + library + " trellis", environment);
        const std::string path = variable.output.substr(0, variable.output.find('\n'));
        EXPECT_TRUE(isRegularFile(path)) << library << ": " << variable.output;
        // rfind with position 0 matches at the start or not at all, so this tests for a prefix.
        // The added "/" keeps a path in "/p/lib64" from passing as one in "/p/lib".
        EXPECT_EQ(resolvedPath(path).rfind(resolvedPath(libraryDir()) + "/", 0), 0u)
            << library << ": " << path;
    }
}

TEST_F(InstalledTreeTest, ExamplesBuildWithFindPackageAndRun) {
    const std::string build = scratch + "/examples-cmake";
    // CMAKE_PREFIX_PATH is how find_package comes to look in the scratch prefix. The strict flags
    // turn any warning in the examples or in the installed headers they include into a failed
    // build.
    const RunResult configure =
        runToEnd({TRELLIS_CMAKE, "-S", examplesDir(), "-B", build, "-DCMAKE_PREFIX_PATH=" + prefix,
                  std::string("-DCMAKE_C_COMPILER=") + TRELLIS_C_COMPILER,
                  std::string("-DCMAKE_C_FLAGS=") + kStrictC, "-DCMAKE_BUILD_TYPE=Release"});
    ASSERT_EQ(configure.status, 0) << configure.output;
    const RunResult compile = runToEnd({TRELLIS_CMAKE, "--build", build});
    ASSERT_EQ(compile.status, 0) << compile.output;
    runExamples(build + "/minimal_host", build + "/minimal_app");
}

TEST_F(InstalledTreeTest, ExamplesBuildWithPkgConfigAndRun) {
    const std::string out = scratch + "/examples-pkg-config";
    // Pasted into the script without quotation marks, so that the shell splits it into the
    // compiler and its separate flags.
    const std::string compiler = std::string(TRELLIS_C_COMPILER) + " -std=c11 " + kStrictC;
    // Because of set -e, a failed first compile ends the script; otherwise its status would be
    // that of the second compile alone. The nested quotation marks around TRELLIS_LIBRARY_PATH
    // survive the shell, so minimal_host.c sees a C string literal such as "/p/lib/libTrellis.so".
    const std::string script =
        "set -e; mkdir -p '" + out + "'; cd '" + examplesDir() + "'\n" + compiler +
        " $(pkg-config --cflags trellis)"
        " -DTRELLIS_LIBRARY_PATH=\"\\\"$(pkg-config --variable=trellis_library trellis)\\\"\""
        " minimal_host.c -o '" +
        out + "/minimal_host' $(pkg-config --libs trellis)\n" +
        // The prefix is outside the loader's folders, so the program carries an
        // rpath to it, as any prefix but /usr needs (LD_LIBRARY_PATH would do
        // for one run).
        compiler + " -pthread $(pkg-config --cflags trellis-kestrel) minimal_app.c -o '" + out +
        "/minimal_app' $(pkg-config --libs trellis-kestrel)"
        " -Wl,-rpath,\"$(pkg-config --variable=libdir trellis-kestrel)\"\n";
    const RunResult compile = runShell(script, pkgConfigEnvironment());
    ASSERT_EQ(compile.status, 0) << script << compile.output;
    runExamples(out + "/minimal_host", out + "/minimal_app");
}

}  // namespace
}  // namespace trellis::test
