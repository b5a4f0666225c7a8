// The Debian package built with cpack: the dependencies it declares, the
// files it holds, and its trellis-host and kestrel, unpacked with dpkg-deb
// into a temporary root, running the demo's paths on a private bus: a host
// applet's command reaching a registered external application, an external
// application's message reaching a registered host applet, a message
// forwarded from a second host to the service, a feature-capability answer
// and an application query.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/install/install_test_support.h"
#include "tests/support/private_bus.h"

namespace trellis::test {
namespace {

using namespace std::chrono_literals;

class DebianPackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string reason = installSkipReason();
        if (!reason.empty()) GTEST_SKIP() << reason;
        scratch = makeScratchFolder("trellis-deb-test-");
        ASSERT_FALSE(scratch.empty());
        const std::string output = scratch + "/cpack";
        const RunResult pack =
            runToEnd({TRELLIS_CPACK, "-G", "DEB", "--config",
                      std::string(TRELLIS_BUILD_DIR) + "/CPackConfig.cmake", "-B", output});
        ASSERT_EQ(pack.status, 0) << pack.output;
        for (const auto& entry : std::filesystem::directory_iterator(output)) {
            if (entry.path().extension() == ".deb") package = entry.path().string();
        }
        ASSERT_FALSE(package.empty()) << pack.output;
    }
    void TearDown() override { removeFolderTree(scratch); }

    // The value of one control field of `info` ("Depends", say).
    static std::string controlField(const std::string& info, const std::string& field) {
        const std::string key = " " + field + ": ";
        const auto at = info.find("\n" + key);
        if (at == std::string::npos) return {};
        const auto start = at + 1 + key.size();
        return info.substr(start, info.find('\n', start) - start);
    }

    std::string scratch;
    std::string package;
};

TEST_F(DebianPackageTest, DeclaresItsNameVersionAndDependencies) {
    const RunResult info = runToEnd({"/usr/bin/dpkg-deb", "--info", package});
    ASSERT_EQ(info.status, 0) << info.output;
    EXPECT_EQ(controlField(info.output, "Package"), "trellis") << info.output;
    EXPECT_EQ(controlField(info.output, "Version"), TRELLIS_VERSION) << info.output;
    EXPECT_EQ(controlField(info.output, "Architecture"), "amd64") << info.output;
    EXPECT_FALSE(controlField(info.output, "Maintainer").empty()) << info.output;
    // Read from the binaries: the C and C++ run-time, libxml2 for Trellis,
    // libsystemd for the messaging library.
    const std::string depends = controlField(info.output, "Depends");
    for (const char* dependency : {"libc6", "libstdc++6", "libgcc-s1", "libxml2", "libsystemd0"}) {
        EXPECT_NE(depends.find(std::string(dependency) + " ("), std::string::npos)
            << dependency << "\n"
            << info.output;
    }
    // The Python module's interpreter and binding, declared by the package.
    EXPECT_EQ(depends.rfind("python3, python3-gi, ", 0), 0u) << info.output;
    EXPECT_EQ(controlField(info.output, "Recommends"),
              "default-dbus-session-bus | dbus-session-bus")
        << info.output;
}

TEST_F(DebianPackageTest, HoldsBothLibrariesSideBySideTheProgramsHeadersAndDocs) {
    const RunResult contents = runToEnd({"/usr/bin/dpkg-deb", "--contents", package});
    ASSERT_EQ(contents.status, 0) << contents.output;
    const std::string lib = std::string("./usr/") + TRELLIS_INSTALL_LIBDIR;
    const std::string doc = std::string("./usr/") + TRELLIS_INSTALL_DOCDIR;
    const std::string bin = std::string("./usr/") + TRELLIS_INSTALL_BINDIR;
    const std::string include = std::string("./usr/") + TRELLIS_INSTALL_INCLUDEDIR;
    for (const std::string& file :
         {lib + "/libTrellis.so",
          lib + "/libKestrelWrapper.so",
          bin + "/trellis-host",
          bin + "/kestrel",
          bin + "/trellis-log",
          include + "/trellis/trellis_host.h",
          include + "/trellis/kestrel_wrapper.h",
          doc + "/host-authors.md",
          doc + "/external-applications.md",
          doc + "/operators.md",
          doc + "/python-applications.md",
          doc + "/examples/minimal_host.c",
          doc + "/examples/minimal_app.c",
          doc + "/examples/minimal_app.py",
          doc + "/examples/CMakeLists.txt",
          lib + "/cmake/Trellis/TrellisConfig.cmake",
          lib + "/cmake/Trellis/TrellisConfigVersion.cmake",
          lib + "/pkgconfig/trellis.pc",
          lib + "/pkgconfig/trellis-kestrel.pc",
          std::string("./usr/") + TRELLIS_INSTALL_DATADIR +
              "/dbus-1/interfaces/com.veltrix.Kestrel1.xml",
          std::string("./usr/") + TRELLIS_INSTALL_SYSTEMDUSERUNITDIR + "/trellis-host.service",
          std::string("./usr/") + TRELLIS_INSTALL_DATADIR +
              "/dbus-1/services/com.veltrix.Kestrel.App.vtsc_2etrellis_2eservice.service",
          std::string("./usr/") + TRELLIS_INSTALL_MANDIR + "/man1/trellis-host.1.gz",
          std::string("./usr/") + TRELLIS_INSTALL_MANDIR + "/man1/kestrel.1.gz",
          std::string("./usr/") + TRELLIS_INSTALL_MANDIR + "/man1/trellis-log.1.gz",
          std::string("./usr/") + TRELLIS_INSTALL_DATADIR +
              "/bash-completion/completions/trellis-host",
          std::string("./usr/") + TRELLIS_INSTALL_DATADIR + "/bash-completion/completions/kestrel",
          std::string("./usr/") + TRELLIS_INSTALL_DATADIR +
              "/bash-completion/completions/trellis-log",
          doc + "/copyright",
          doc + "/changelog.gz",
          std::string("./usr/") + TRELLIS_INSTALL_DATADIR + "/lintian/overrides/trellis",
          std::string("./usr/") + TRELLIS_INSTALL_PYTHONDIR + "/kestrel/__init__.py",
          std::string("./usr/") + TRELLIS_INSTALL_PYTHONDIR + "/kestrel/application.py"}) {
        EXPECT_NE(contents.output.find(" " + file + "\n"), std::string::npos) << file << "\n"
                                                                              << contents.output;
    }
    // Exactly one messaging library: the test double never ships.
    EXPECT_EQ(countOf(contents.output, "libKestrelWrapper.so"), 1u) << contents.output;
}

// The packaged reader prints the own log that the packaged host had Trellis
// write, from where Trellis wrote it.
TEST_F(DebianPackageTest, UnpackedTrellisLogReadsTheLogOfTheUnpackedHost) {
    const std::string root = scratch + "/root";
    const RunResult unpack = runToEnd({"/usr/bin/dpkg-deb", "-x", package, root});
    ASSERT_EQ(unpack.status, 0) << unpack.output;
    const std::string bin = root + "/usr/" + TRELLIS_INSTALL_BINDIR;
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    const Environment environment = peerEnvironment(bus.address(), scratch);

    const RunResult host =
        runToEnd({bin + "/trellis-host", "--library",
                  root + "/usr/" + TRELLIS_INSTALL_LIBDIR + "/libTrellis.so", "--trellis-log"},
                 environment, 60s);
    EXPECT_EQ(host.status, 0) << host.output;
    const RunResult log = runToEnd({bin + "/trellis-log"}, environment);
    EXPECT_EQ(log.status, 0) << log.output;
    for (const char* expected :
         {"| [TRACE] |", "Logger initialized!", "Applet initialized!", "Applet finalized!"}) {
        EXPECT_NE(log.output.find(expected), std::string::npos) << expected << "\n" << log.output;
    }
    const RunResult json =
        runToEnd({bin + "/trellis-log", "--output", "json", "--grep", "Applet finalized!"},
                 environment);
    EXPECT_NE(json.output.find("\"level\":\"TRACE\""), std::string::npos) << json.output;
    EXPECT_NE(json.output.find("\"message\":\"Applet finalized!\"}"), std::string::npos)
        << json.output;
}

// The packaged unit and activation file start the packaged program; the
// libraries in /usr/lib activate the ldconfig trigger.
TEST_F(DebianPackageTest, TheUnitNamesThePackagedProgramAndTheLibrariesTriggerLdconfig) {
    const RunResult unit =
        runShell("/usr/bin/dpkg-deb --fsys-tarfile '" + package + "' | tar -xO ./usr/" +
                 TRELLIS_INSTALL_SYSTEMDUSERUNITDIR + "/trellis-host.service");
    ASSERT_EQ(unit.status, 0) << unit.output;
    EXPECT_NE(unit.output.find(
                  "\nExecStart=/usr/" + std::string(TRELLIS_INSTALL_BINDIR) +
                  "/trellis-host --service --app-id ${KESTREL_SERVICE_APP_ID} --stay\n"),
              std::string::npos)
        << unit.output;
    const RunResult activation =
        runShell("/usr/bin/dpkg-deb --fsys-tarfile '" + package + "' | tar -xO ./usr/" +
                 TRELLIS_INSTALL_DATADIR +
                 "/dbus-1/services/com.veltrix.Kestrel.App.vtsc_2etrellis_2eservice.service");
    EXPECT_NE(activation.output.find("\nExec=/usr/" + std::string(TRELLIS_INSTALL_BINDIR) +
                                     "/trellis-host --service --app-id vtsc.trellis.service "
                                     "--stay\nSystemdService=trellis-host.service\n"),
              std::string::npos)
        << activation.output;
    const RunResult triggers = runToEnd({"/usr/bin/dpkg-deb", "--info", package, "triggers"});
    EXPECT_EQ(triggers.output, "activate-noawait ldconfig\n");
}

// lintian on the package, as a Debian archive would run it: nothing at its
// default severities except the overrides the package ships with their
// reasons, and each override (an informational one among them) still
// matches something.
TEST_F(DebianPackageTest, LintianFindsNothingButTheNamedOverrides) {
    if (!isRegularFile("/usr/bin/lintian")) GTEST_SKIP() << "lintian is not installed";
    const RunResult lintian = runToEnd({"/usr/bin/lintian", "--fail-on", "error,warning", package});
    EXPECT_EQ(lintian.status, 0) << lintian.output;
    for (const char* severity : {"E: ", "W: "}) {
        EXPECT_EQ(lintian.output.find(severity), std::string::npos) << lintian.output;
    }
    const RunResult overrides =
        runToEnd({"/usr/bin/lintian", "--show-overrides", "--display-info", "--info", package});
    const RunResult named = runToEnd({"/bin/grep", "-c", "^trellis: ", TRELLIS_LINTIAN_OVERRIDES});
    EXPECT_EQ(std::to_string(countOf(overrides.output, "O: trellis: ")) + "\n", named.output)
        << overrides.output;
    for (const char* unused : {"unused-override", "mismatched-override"}) {
        EXPECT_EQ(overrides.output.find(unused), std::string::npos) << overrides.output;
    }
}

// Every program and library of the package is built as Debian hardens its
// own (fortified calls, stack protector, full RELRO with immediate binding):
// lintian's hardening tags, down to the informational and pedantic ones,
// name none of them, beyond the overrides that say why.
TEST_F(DebianPackageTest, EveryBinaryIsHardenedAsDebianBuildsIt) {
    if (!isRegularFile("/usr/bin/lintian")) GTEST_SKIP() << "lintian is not installed";
    if (TRELLIS_HARDENED == 0) GTEST_SKIP() << "configured with TRELLIS_HARDENING=OFF";
    const RunResult lintian =
        runToEnd({"/usr/bin/lintian", "--display-info", "--pedantic", package});
    EXPECT_EQ(countOf(lintian.output, ": hardening-"), 0u) << lintian.output;
    const RunResult overridden =
        runToEnd({"/usr/bin/lintian", "--display-info", "--pedantic", "--show-overrides", package});
    EXPECT_EQ(countOf(overridden.output,
                      "O: trellis: hardening-no-fortify-functions "
                      "[usr/lib/libKestrelWrapper.so]"),
              1u)
        << overridden.output;
    EXPECT_EQ(countOf(overridden.output, ": hardening-"), 1u) << overridden.output;
}

// The paths scripts/demo.sh shows, with the packaged programs.
TEST_F(DebianPackageTest, UnpackedProgramsRunTheDemoPaths) {
    const std::string root = scratch + "/root";
    const RunResult unpack = runToEnd({"/usr/bin/dpkg-deb", "-x", package, root});
    ASSERT_EQ(unpack.status, 0) << unpack.output;
    const std::string bin = root + "/usr/" + TRELLIS_INSTALL_BINDIR;
    const std::string library = root + "/usr/" + TRELLIS_INSTALL_LIBDIR + "/libTrellis.so";

    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    const Environment environment = peerEnvironment(bus.address(), scratch);
    std::vector<std::unique_ptr<ChildProcess>> processes;
    auto start = [&](const std::vector<std::string>& arguments) {
        processes.push_back(ChildProcess::start(arguments, environment));
        return processes.back().get();
    };
    auto host = [&](const std::string& appID, bool service) {
        std::vector<std::string> arguments{bin + "/trellis-host", "--library", library, "--app-id",
                                           appID};
        if (service) arguments.push_back("--service");
        ChildProcess* process = start(arguments);
        if (process != nullptr && !process->waitForOutput("\" -> 0", 20s)) {
            ADD_FAILURE() << appID << " did not start\n" << process->output() << process->errors();
            return static_cast<ChildProcess*>(nullptr);
        }
        return process;
    };
    auto kestrel = [&](std::vector<std::string> arguments,
                       std::chrono::milliseconds timeout = 20s) {
        arguments.insert(arguments.begin(), bin + "/kestrel");
        return runToEnd(arguments, environment, timeout);
    };

    ChildProcess* service = host(kServiceAppID, true);
    ASSERT_NE(service, nullptr);
    ASSERT_NE(host("vtsc.trellis.second", false), nullptr);
    HostScript script(*service);
    ChildProcess* viewer = start({bin + "/kestrel", "--app-id", "vtsc.demo.viewer", "--app-version",
                                  "2.0", "listen", "--register", "vtsc.demo.PageTurned"});
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(viewer->waitForOutput("listening as vtsc.demo.viewer", 20s))
        << viewer->output() << viewer->errors();

    // 1. A host applet's command reaches the registered external application;
    // it targets another application, so only the registration brings it
    // (which travels on the service's own thread: repeat until it took).
    EXPECT_TRUE(eventually([&] {
        script.command(
            "vtsc.demo.PageTurned to=Applet:vtsc.demo.elsewhere from=vtsc.demo.reader:1.0:1 "
            "data='<page n=\"3\"/>'");
        return viewer->output().find("name=\"kestrel.SuiteMessage.vtsc.demo.PageTurned\"") !=
               std::string::npos;
    })) << viewer->output()
        << service->output();

    // 2. An external application's message reaches a registered host applet.
    EXPECT_EQ(script.command("VTSC.Trellis.registerMsg from=vtsc.demo.reader:1.0:1 "
                             "data='<msgTypes><msgType>vtsc.demo.Annotate</msgType></msgTypes>'"),
              "\"Success\"");
    const RunResult pen = kestrel({"--app-id", "vtsc.demo.pen", "--app-version", "1.5", "send",
                                   "--to", kServiceAppID, "vtsc.demo.Annotate", "<note/>"});
    EXPECT_EQ(pen.status, 0) << pen.output;
    EXPECT_TRUE(
        service->waitForOutput("message=\"vtsc.demo.Annotate\" targetType=\"Applet\" "
                               "targetID=\"vtsc.demo.reader\"",
                               20s))
        << service->output();

    // 3. A message to the second host, which nobody there takes, is forwarded
    // to the service with its original sender.
    const RunResult forwarded =
        kestrel({"--app-id", "vtsc.demo.pen", "--app-version", "1.5", "send", "--to",
                 "vtsc.trellis.second", "vtsc.demo.Annotate", "<via-second/>"});
    EXPECT_EQ(forwarded.status, 0) << forwarded.output;
    EXPECT_TRUE(service->waitForOutput("sourceID=\"vtsc.demo.pen\" sourceVersion=\"1.5\"", 20s, 2))
        << service->output();
    EXPECT_TRUE(service->waitForOutput("<via-second/>", 20s)) << service->output();

    // 4. A feature-capability request is answered to the asker.
    const RunResult probe =
        kestrel({"--app-id", "vtsc.demo.probe", "feature", "--request-id", "42", "missingfontwf"},
                30s);
    EXPECT_EQ(probe.status, 0) << probe.output;
    EXPECT_NE(probe.output.find(
                  "<feature>missingfontwf</feature><status>success</status><request-id>42"),
              std::string::npos)
        << probe.output;

    // 5. An application query is answered from the bus.
    EXPECT_EQ(script.command("isAppRunning data=vtsc.demo.viewer"), "\"1\"") << service->output();

    // 6. A Python application on the packaged module registers, receives a
    // host applet's command, and answers a feature question.
    Environment python = environment;
    python["PYTHONPATH"] = root + "/usr/" + TRELLIS_INSTALL_PYTHONDIR;
    python["PYTHONDONTWRITEBYTECODE"] = "1";
    python["PYTHONUNBUFFERED"] = "1";
    processes.push_back(ChildProcess::start(
        {"/usr/bin/python3", root + "/usr/" + TRELLIS_INSTALL_DOCDIR + "/examples/minimal_app.py",
         "--app-id", "vtsc.demo.pyapp", "--register", "vtsc.demo.Zoom", "--feature", "zoom"},
        python));
    ChildProcess* pyapp = processes.back().get();
    ASSERT_NE(pyapp, nullptr);
    ASSERT_TRUE(
        pyapp->waitForOutput("minimal_app: Registered vtsc.demo.Zoom with vtsc.trellis.service",
                             20s))
        << pyapp->output() << pyapp->errors();
    EXPECT_TRUE(eventually([&] {
        script.command(
            "vtsc.demo.Zoom to=Applet:vtsc.demo.elsewhere from=vtsc.demo.reader:1.0:1 "
            "data='<zoom/>'");
        return pyapp->output().find("payload=\"<zoom/>\"") != std::string::npos;
    })) << pyapp->output()
        << pyapp->errors();
    const RunResult asked =
        kestrel({"--app-id", "vtsc.demo.probe", "feature", "--to", "vtsc.demo.pyapp", "Zoom"});
    EXPECT_EQ(asked.status, 0) << asked.output << pyapp->output();
}

}  // namespace
}  // namespace trellis::test
