// trellis-host with the real libTrellis.so and libKestrelWrapper.so on a
// private bus, against kestrel tools and a python3-dbus client, each a real
// process: the paths the demo shows, each asserted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/private_bus.h"
#include "tests/support/processes_on_bus.h"

namespace trellis {
namespace {

using namespace std::chrono_literals;
using trellis::test::ChildProcess;
using trellis::test::eventually;

// The application id that the service host runs under and that the senders address; SetUp also
// exports it to the environment.
constexpr const char* kService = "vtsc.trellis.service";

// Runs the host, the kestrel tool and the Python client as child processes. The helpers that start
// a host or a listener return only after waiting for its ready text, so the order of calls in a
// test is also the order in which the processes became ready.
class HostTrafficTest : public trellis::test::ProcessesOnBus {
protected:
    // The base class goes first because the lines below build on its environment and scratch
    // directory.
    void SetUp() override {
        ProcessesOnBus::SetUp();
        environment["KESTREL_SERVICE_APP_ID"] = kService;
        environment["XDG_DATA_HOME"] = scratch + "/data";
        // Points the system-wide data directories at a path in scratch that no test here fills, so
        // desktop entries installed on the machine cannot change the answers about applications.
        environment["XDG_DATA_DIRS"] = scratch + "/none";
    }

    // A host that has initialised Trellis, reading commands from its stdin.
    ChildProcess& host(const std::string& appID, bool service,
                       std::vector<std::string> extra = {}) {
        std::vector<std::string> argv{TRELLIS_HOST, "--app-id", appID, "--name", appID};
        if (service) argv.push_back("--service");
        argv.insert(argv.end(), extra.begin(), extra.end());
        ChildProcess& process = run(argv);
        // The closing quote followed by a zero result marks a successful start. A timeout is
        // recorded as a failure but the process is still returned, so the test runs on and its
        // later checks may fail as a consequence.
        EXPECT_TRUE(process.waitForOutput("\" -> 0", 10s)) << process.output() << process.errors();
        return process;
    }

    ChildProcess& kestrel(std::vector<std::string> arguments) {
        // Callers pass only the arguments; the vector is taken by value, so putting the program in
        // front does not alter theirs.
        arguments.insert(arguments.begin(), KESTREL_TOOL);
        return run(arguments);
    }

    ChildProcess& listener(const std::string& appID, std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments{"--app-id", appID, "--app-version", "2.0", "listen"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        ChildProcess& process = kestrel(arguments);
        // Waits until the tool says it is listening, so a message sent right after this call is
        // not sent before the listener has joined.
        EXPECT_TRUE(process.waitForOutput("listening as " + appID, 10s))
            << process.output() << process.errors();
        return process;
    }

    // Gives the host one line and waits for its answer line.
    static std::string command(ChildProcess& host, const std::string& line) {
        // Counts the answers already printed before writing the line. Waiting for one more than
        // that keeps an earlier answer from being taken for the new one, so commands to a host
        // must be given one after the other.
        const std::size_t before = trellis::test::countOf(host.output(), ": \"");
        host.writeInput(line + "\n");
        EXPECT_TRUE(host.waitForOutput(": \"", 10s, before + 1)) << host.output() << host.errors();
        const std::string out = host.output();
        // Takes the text after the last arrow up to the end of its line, quotes included: a line
        // ending in -> "1" yields "1" with its quotes, which is why the tests compare with quoted
        // strings. If there is no arrow the result is an empty string, and if the newline has not
        // arrived yet substr stops at the end of the output.
        const auto arrow = out.rfind(" -> ");
        const auto end = out.find('\n', arrow);
        return arrow == std::string::npos ? std::string() : out.substr(arrow + 4, end - arrow - 4);
    }

    static void registerApplet(ChildProcess& host, const std::string& type) {
        // Registers the applet as vtsc.demo.reader, version 1.0, instance 1. deliveredToReader
        // expects the same three values as the target, so the two must be changed together.
        EXPECT_EQ(
            command(
                host,
                "VTSC.Trellis.registerMsg from=vtsc.demo.reader:1.0:1 data='<msgTypes><msgType>" +
                    type + "</msgType></msgTypes>'"),
            "\"Success\"");
    }
};

// What a registered host applet receives, as trellis-host prints it.
std::string deliveredToReader(const std::string& type, const std::string& sender,
                              const std::string& version, const std::string& data) {
    // The target is the identity used by registerApplet, while type, sender, version and data come
    // from the external message. Callers search for this as a substring, so what the host prints
    // before or after it is not checked. The data is inserted as given: a payload with quotes
    // would have to be passed in its escaped form.
    return "message=\"" + type +
           "\" targetType=\"Applet\" targetID=\"vtsc.demo.reader\" targetVersion=\"1.0\" targetInstanceID=\"1\" "
           "sourceID=\"" +
           sender + "\" sourceVersion=\"" + version +
           "\" sourceInstanceID=\"1\" requestID=\"\" xmlData=\"" + data +
           "\" isAsync=1 enableLog=1 mainThread=0 routedDelivery=1";
}

// The two failures have different exit codes: 2 for an option the host does not know, 1 for a
// library it cannot load. Scripts can tell them apart without reading the message.
TEST_F(HostTrafficTest, BadOptionsAndAMissingLibraryEndTheHostWithAReason) {
    ChildProcess& bogus = run({TRELLIS_HOST, "--bogus"});
    EXPECT_EQ(bogus.wait(10s), 2);
    EXPECT_NE(bogus.errors().find("unknown option: --bogus"), std::string::npos) << bogus.errors();
    ChildProcess& missing = run({TRELLIS_HOST, "--library", scratch + "/absent/libTrellis.so"});
    EXPECT_EQ(missing.wait(10s), 1);
    EXPECT_NE(missing.errors().find("cannot load " + scratch + "/absent/libTrellis.so"),
              std::string::npos)
        << missing.errors();
}

TEST_F(HostTrafficTest, HostAppletCommandReachesARegisteredExternalApplication) {
    ChildProcess& service = host(kService, true);
    ChildProcess& viewer = listener("vtsc.demo.viewer", {"--register", "vtsc.demo.PageTurned"});
    // The registration travels on the service's own thread: repeat until it took effect.
    EXPECT_TRUE(eventually([&] {
        // The command is addressed to vtsc.demo.elsewhere, not to the viewer. The viewer therefore
        // gets it because of its registration and not because of the address.
        command(service,
                "vtsc.demo.PageTurned to=Applet:vtsc.demo.elsewhere from=vtsc.demo.reader:1.0:1 "
                "data='<page n=\"3\"/>'");
        // The listener escapes quotes in what it prints, so the payload's n="3" shows up with a
        // backslash before each quote.
        return viewer.output().find(
                   "received name=\"kestrel.SuiteMessage.vtsc.demo.PageTurned\" "
                   "from=\"vtsc.trellis.service\" version=\"\" skipServiceForward=0 "
                   "payload=\"<page n=\\\"3\\\"/>\"") != std::string::npos;
    })) << viewer.output()
        << service.output();
}

// kestrel's standalone register and unregister commands: a type registered
// for an id while no listener runs reaches the listener that joins later as
// that id; once unregistered, it no longer does.
TEST_F(HostTrafficTest, StandaloneRegisterAndUnregisterDecideWhereAHostCommandGoes) {
    ChildProcess& service = host(kService, true);
    const std::string sendLine =
        "vtsc.demo.Note to=Applet:vtsc.demo.elsewhere from=vtsc.demo.reader:1.0:1 data='<note/>'";
    const std::string received = "received name=\"kestrel.SuiteMessage.vtsc.demo.Note\"";
    ChildProcess& registration = kestrel(
        {"--app-id", "vtsc.demo.viewer", "--app-version", "2.0", "register", "vtsc.demo.Note"});
    // The registering process has ended before a listener starts, so the registration has to
    // outlive the process that made it.
    EXPECT_EQ(registration.wait(10s), 0) << registration.output() << registration.errors();

    // The count of 1 lets this listener end by itself after the first delivery, and the timeout
    // bounds its life if nothing comes.
    ChildProcess& first = listener("vtsc.demo.viewer", {"--count", "1", "--timeout", "20"});
    EXPECT_TRUE(eventually([&] {
        command(service, sendLine);
        return first.output().find(received) != std::string::npos;
    })) << first.output()
        << service.output();
    // The first listener must be gone before the second joins under the same id; otherwise a
    // message could still land in the wrong process.
    EXPECT_EQ(first.wait(10s), 0) << first.output() << first.errors();

    ChildProcess& unregistration = kestrel(
        {"--app-id", "vtsc.demo.viewer", "--app-version", "2.0", "unregister", "vtsc.demo.Note"});
    EXPECT_EQ(unregistration.wait(10s), 0) << unregistration.output() << unregistration.errors();
    ChildProcess& second = listener("vtsc.demo.viewer", {"--timeout", "3"});
    // The unregistering tool leaves only once the service has answered a
    // Ping sent after the unregistration, so the type is gone by now.
    for (int i = 0; i < 3; ++i) command(service, sendLine);
    // Absence can be judged only once the listener has ended, since a late message could still be
    // printed before that. Its exit code is not checked because the output alone decides the test.
    second.wait(10s);
    EXPECT_EQ(second.output().find(received), std::string::npos)
        << second.output() << service.output();
}

TEST_F(HostTrafficTest, ExternalMessageReachesARegisteredHostApplet) {
    ChildProcess& service = host(kService, true);
    registerApplet(service, "vtsc.demo.Annotate");
    // The sender's id and version given here, vtsc.demo.pen and 1.5, must reappear as sourceID and
    // sourceVersion in the command the host receives.
    ChildProcess& pen = kestrel({"--app-id", "vtsc.demo.pen", "--app-version", "1.5", "send",
                                 "--to", kService, "vtsc.demo.Annotate", "<note/>"});
    EXPECT_EQ(pen.wait(10s), 0) << pen.output() << pen.errors();
    EXPECT_TRUE(service.waitForOutput(deliveredToReader("vtsc.demo.Annotate", "vtsc.demo.pen",
                                                        "1.5", "<note/>"),
                                      10s))
        << service.output() << service.errors();
    EXPECT_NE(service.output().find("trellis -> host (tid "), std::string::npos)
        << "sent on the library's thread";
}

TEST_F(HostTrafficTest, SecondHostForwardsToTheServiceWithTheOriginalSender) {
    ChildProcess& service = host(kService, true);
    // Started without the service option, so messages sent to this host have to be passed on to
    // the first one.
    ChildProcess& second = host("vtsc.trellis.second", false);
    registerApplet(service, "vtsc.demo.Annotate");
    ChildProcess& pen = kestrel({"--app-id", "vtsc.demo.pen", "--app-version", "1.5", "send",
                                 "--to", "vtsc.trellis.second", "vtsc.demo.Annotate", "<fwd/>"});
    EXPECT_EQ(pen.wait(10s), 0) << pen.output() << pen.errors();
    // The message was addressed to the second host, yet the source is still vtsc.demo.pen with
    // version 1.5. A forwarder that put its own id in place of the sender's would fail here.
    EXPECT_TRUE(service.waitForOutput(deliveredToReader("vtsc.demo.Annotate", "vtsc.demo.pen",
                                                        "1.5", "<fwd/>"),
                                      10s))
        << service.output() << service.errors() << second.errors();
    // Checked after the service has printed the delivery, so the message has already been through
    // the second host, whose own send function must not have been called.
    EXPECT_EQ(second.output().find("trellis -> host"), std::string::npos) << second.output();

    // A registration sent to the second host is handed on to the service too.
    ChildProcess& viewer = listener("vtsc.demo.viewer", {"--register", "vtsc.demo.Zoom", "--to",
                                                         "vtsc.trellis.second"});
    EXPECT_TRUE(eventually([&] {
        command(service, "vtsc.demo.Zoom to=Applet:vtsc.demo.elsewhere data='<zoom/>'");
        return viewer.output().find("name=\"kestrel.SuiteMessage.vtsc.demo.Zoom\"") !=
               std::string::npos;
    })) << viewer.output()
        << service.output();
}

TEST_F(HostTrafficTest, FeatureCapabilityIsAnsweredToTheAsker) {
    // The returned reference is not needed, as this test talks to the service only through the
    // tool.
    host(kService, true);
    ChildProcess& yes =
        kestrel({"--app-id", "vtsc.demo.probe", "feature", "--request-id", "42", "missingfontwf"});
    // The tool's exit code carries the answer: 0 when the feature is there, 1 when it is not. The
    // request id comes back in the response, 42 here and 7 below, which ties an answer to its
    // question.
    EXPECT_EQ(yes.wait(15s), 0) << yes.output() << yes.errors();
    EXPECT_NE(yes.output().find(
                  "payload=\"<response><type>featureCapabilityResponse</type><feature>missingfontwf"
                  "</feature><status>success</status><request-id>42</request-id></response>\""),
              std::string::npos)
        << yes.output();
    ChildProcess& no =
        kestrel({"--app-id", "vtsc.demo.probe", "feature", "--request-id", "7", "missingfont"});
    EXPECT_EQ(no.wait(15s), 1) << no.output() << no.errors();
    EXPECT_NE(no.output().find("<status>failure</status><error id=\\\"Feature not implemented\\\"/>"
                               "<request-id>7</request-id>"),
              std::string::npos)
        << no.output();
}

TEST_F(HostTrafficTest, WhoMarksTheServiceAndEveryTrellisInstance) {
    ChildProcess& service = host(kService, true);
    ChildProcess& second = host("vtsc.trellis.second", false);
    ChildProcess& who = kestrel({"who"});
    EXPECT_EQ(who.wait(10s), 0) << who.errors();
    const std::string out = who.output();
    // The columns are padded, so the spaces are part of the check: 19 characters plus 3 spaces and
    // 20 plus 2 both put the process id at column 22.
    EXPECT_NE(out.find("vtsc.trellis.second   " + std::to_string(second.pid())), std::string::npos)
        << out;
    EXPECT_NE(out.find("vtsc.trellis.service  " + std::to_string(service.pid())), std::string::npos)
        << out;
    // Each dot of the application id is written as _2e, the hexadecimal code of a dot, so the
    // whole id is a single element of the bus name. The role column is padded too: 6 characters
    // plus 10 spaces here, 14 plus 2 below.
    EXPECT_NE(out.find("  router          com.veltrix.Kestrel.App.vtsc_2etrellis_2esecond\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  service,router  com.veltrix.Kestrel.App.vtsc_2etrellis_2eservice\n"),
              std::string::npos)
        << out;
}

TEST_F(HostTrafficTest, ApplicationQueriesAreAnsweredFromTheBusAndTheDesktopEntries) {
    std::filesystem::create_directories(scratch + "/data/applications");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the host starts. The X-Kestrel-AppID key ties the entry to the id, and the program in
    // Exec is what getAppPath is expected to return, without its arguments.
    std::ofstream(scratch + "/data/applications/viewer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" << KESTREL_TOOL
        << " --app-id vtsc.demo.viewer listen\nX-Kestrel-AppID=vtsc.demo.viewer\n";
    ChildProcess& service = host(kService, true);
    ChildProcess& viewer = listener("vtsc.demo.viewer");
    EXPECT_EQ(command(service, "isAppRunning data=vtsc.demo.viewer"), "\"1\"");
    EXPECT_EQ(command(service, "getProcessId data=vtsc.demo.viewer"),
              "\"" + std::to_string(viewer.pid()) + "\"");
    // An id that nobody owns is an ordinary answer of 0 for both queries, not an error.
    EXPECT_EQ(command(service, "isAppRunning data=vtsc.demo.absent"), "\"0\"");
    EXPECT_EQ(command(service, "getProcessId data=vtsc.demo.absent"), "\"0\"");
    EXPECT_EQ(command(service, "isAppInstalled data=vtsc.demo.viewer"), "\"1\"");
    EXPECT_EQ(command(service, "getAppPath data=vtsc.demo.viewer"),
              "\"" + std::string(KESTREL_TOOL) + "\"");
    EXPECT_EQ(
        command(service,
                "launchApp data='<xmlData><specifier>vtsc.demo.viewer</specifier><focus>1</focus>"
                "<cmdLine>--page 2</cmdLine></xmlData>'"),
        "\"1\"");
    // The viewer is already running, so launching it is expected to reach that process as an
    // activation message.
    EXPECT_TRUE(
        viewer.waitForOutput("name=\"kestrel.Activate\" from=\"vtsc.trellis.service\"", 10s))
        << viewer.output();
}

TEST_F(HostTrafficTest, ForeignPythonClientReachesAHostAppletAndSpoofingDoesNot) {
    ChildProcess& service = host(kService, true);
    registerApplet(service, "vtsc.demo.Annotate");
    // This client owns vtsc.demo.python on the bus but claims to be vtsc.demo.pen. The call must
    // be refused, which the client reports with exit code 1.
    ChildProcess& spoof = run({"/usr/bin/python3", PYTHON_BUS_CLIENT, "--own", "vtsc.demo.python",
                               "--claim", "vtsc.demo.pen", "--to", kService, "--name",
                               "kestrel.SuiteMessage.vtsc.demo.Annotate", "--payload", "<spoof/>"});
    EXPECT_EQ(spoof.wait(20s), 1) << spoof.output() << spoof.errors();
    // The same client and message name with a claim that matches the owned id, so the refusal
    // above can only be due to the claim.
    ChildProcess& python =
        run({"/usr/bin/python3", PYTHON_BUS_CLIENT, "--own", "vtsc.demo.python", "--claim",
             "vtsc.demo.python", "--version", "3.11", "--to", kService, "--name",
             "kestrel.SuiteMessage.vtsc.demo.Annotate", "--payload", "<py/>"});
    EXPECT_EQ(python.wait(20s), 0) << python.output() << python.errors();
    EXPECT_TRUE(service.waitForOutput(deliveredToReader("vtsc.demo.Annotate", "vtsc.demo.python",
                                                        "3.11", "<py/>"),
                                      10s))
        << service.output() << service.errors();
    // Looked for only after the accepted message has arrived. The spoofed call was made earlier
    // and its client had ended, so by now its payload would have had time to show.
    EXPECT_EQ(service.output().find("<spoof/>"), std::string::npos) << service.output();
    EXPECT_NE(service.errors().find("claims application id vtsc.demo.pen, which it does not own"),
              std::string::npos)
        << service.errors();
}

TEST_F(HostTrafficTest, BadLinesAreReportedAndTheHostGoesOn) {
    ChildProcess& service = host(kService, true);
    // Written in one go, without waiting for answers, because the complaints about these lines go
    // to the error output.
    service.writeInput("m bogus=1\n<command>\n!nope\n");
    // Also serves as a barrier: its answer shows that the host has read past the three bad lines
    // and still takes commands. The errors are fetched only after it.
    registerApplet(service, "vtsc.demo.Annotate");
    const std::string errors = service.errors();
    EXPECT_NE(errors.find("line 1: unknown field bogus"), std::string::npos) << errors;
    EXPECT_NE(errors.find("line 2: not a well-formed XML command envelope"), std::string::npos)
        << errors;
    EXPECT_NE(errors.find("line 3: unknown directive !nope"), std::string::npos) << errors;
    // Closing the input is the normal way to end the host, which then finalizes Trellis and exits
    // with 0.
    service.closeInput();
    EXPECT_EQ(service.wait(10s), 0);
    EXPECT_NE(service.output().find("finalize -> 0"), std::string::npos) << service.output();
}

TEST_F(HostTrafficTest, WithoutAHostLogFunctionTrellisWritesItsOwnLogFile) {
    ChildProcess& service = host(kService, true, {"--trellis-log"});
    registerApplet(service, "vtsc.demo.Annotate");
    service.closeInput();
    // The host has to be gone before the file and the error output are examined, so that both are
    // complete.
    EXPECT_EQ(service.wait(10s), 0);
    EXPECT_TRUE(std::filesystem::exists(scratch + "/Tessera/VTS/trellis.log"));
    // Records passed to the host's log function are printed with the word log after the host's
    // name; none may appear when Trellis writes its own file.
    EXPECT_EQ(service.errors().find("log "), std::string::npos) << service.errors();
}

// Another process claims an application id that holds CR LF, a line shaped
// like a record and a terminal escape; the refused call is logged with the
// id. Neither the host's printed lines nor Trellis's own log get a line of
// the attacker's.
TEST_F(HostTrafficTest, AClaimedIdHoldingALineBreakForgesNoLine) {
    // One claim serves both halves of the test: after the line break comes text shaped like a
    // record printed by the host, and inside it text shaped like a line of Trellis's own log.
    const std::string claim = "vtsc.demo.pen\r\n[" + std::string(kService) +
                              "] log 50 Trellis/Forged: 12/27/20 14:03:05:042 | [ERROR] \x1B[2J";
    // Makes the refused call, then closes the host's input and waits for its exit, so the output
    // and the log file read afterwards are final. It also frees the service id for the host of the
    // second half.
    const auto spoofAt = [&](ChildProcess& host) {
        ChildProcess& spoof = run({"/usr/bin/python3", PYTHON_BUS_CLIENT, "--own",
                                   "vtsc.demo.python", "--claim", claim, "--to", kService, "--name",
                                   "kestrel.SuiteMessage.vtsc.demo.Annotate", "--payload", "<x/>"});
        EXPECT_EQ(spoof.wait(20s), 1) << spoof.output() << spoof.errors();
        host.closeInput();
        EXPECT_EQ(host.wait(10s), 0);
    };
    {
        ChildProcess& service = host(kService, true);
        spoofAt(service);
        const std::string errors = service.errors();
        // The id must still be readable in the record, with the line break and the ESC character
        // turned into visible text.
        EXPECT_NE(errors.find("claims application id vtsc.demo.pen\\r\\n[" + std::string(kService) +
                              "] log 50 Trellis/Forged: 12/27/20 14:03:05:042 | [ERROR] \\x1B[2J, "
                              "which it does not own"),
                  std::string::npos)
            << errors;
        // The forged text may stand inside a record but not at the start of a line, where it would
        // pass for a record of its own.
        EXPECT_EQ(errors.find("\n[" + std::string(kService) + "] log 50 Trellis/Forged"),
                  std::string::npos);
        EXPECT_EQ(errors.find('\x1B'), std::string::npos);
    }
    {
        ChildProcess& service = host(kService, true, {"--trellis-log"});
        spoofAt(service);
        // Opened in binary mode so that the bytes, line ends included, arrive unchanged.
        std::ifstream file(scratch + "/Tessera/VTS/trellis.log", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
        std::u16string log;
        // Skips the first two bytes, then joins pairs with the low byte first: 0x41 0x00 becomes
        // 0x0041, the letter A. The unsigned casts matter because a negative char would fill the
        // high bits. An odd last byte is dropped, and an empty file gives an empty string, which
        // the first search below then reports.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            log.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        }
        EXPECT_NE(log.find(u"claims application id vtsc.demo.pen\\r\\n["), std::u16string::npos);
        EXPECT_EQ(log.find(u"\r\n12/27/20 14:03:05:042 | [ERROR]"), std::u16string::npos);
        // Widens the id character by character, which is right for plain ASCII such as this one.
        EXPECT_EQ(log.find(u"\r\n[" + std::u16string(kService, kService + std::strlen(kService))),
                  std::u16string::npos);
        EXPECT_EQ(log.find(u'\x1B'), std::u16string::npos);
    }
}

}  // namespace
}  // namespace trellis
