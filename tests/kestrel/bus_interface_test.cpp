// The participant's object as any D-Bus tool sees it: busctl and gdbus
// introspect it, read its properties and call it, get the standard errors
// for a wrong member or signature and the library's refusal for a spoofed
// sender; and what a live participant introspects is the installed
// interface description.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "kestrel/bus_names.h"
#include "tests/kestrel/kestrel_peer_fixture.h"
#include "tests/support/recording_log.h"

namespace kestrel::test {
namespace {

using trellis::test::RecordingLog;

// Looks at a participant from outside, through busctl and gdbus run as child processes. Each test
// first joins the bus as kSelf in its own process, then points the tools at selfName() and checks
// their exit status and text. To compare the live introspection with the installed description,
// interfaceShape reduces both to plain lines in which layout, attribute order and doc strings no
// longer count. The last test also reads the inbox and the recorded log, to show that refused
// calls never reached the application.
constexpr const char* kSelf = "vtsc.test.self";

// Dereferenced without a check because kSelf is a short constant; busNameForApp gives no name for
// an id that would exceed the bus limit.
std::string selfName() { return *busNameForApp(kSelf); }

const xmlChar* xmlText(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Compares the first 23 characters, the whole length of the name given, so longer names that begin
// with it, such as org.gtk.GDBus.DocString.Short, count as well. xmlGetProp returns a copy that
// the caller must free.
bool isDocString(xmlNode* node) {
    if (xmlStrcmp(node->name, xmlText("annotation")) != 0) return false;
    xmlChar* name = xmlGetProp(node, xmlText("name"));
    const bool doc =
        name != nullptr && xmlStrncmp(name, xmlText("org.gtk.GDBus.DocString"), 23) == 0;
    xmlFree(name);
    return doc;
}

// Each element below `node` as a line "depth name attr=value...", in
// document order with its attributes sorted; doc strings left out.
void describe(xmlNode* node, int depth, std::string& out, int& docStrings) {
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        // The white space between elements is text nodes; skipping them makes indentation
        // irrelevant.
        if (child->type != XML_ELEMENT_NODE) continue;
        if (isDocString(child)) {
            // Counted but neither written nor descended into, so a description with doc strings
            // and one without give the same shape.
            ++docStrings;
            continue;
        }
        std::vector<std::string> attributes;
        for (xmlAttr* a = child->properties; a != nullptr; a = a->next) {
            xmlChar* value = xmlNodeGetContent(a->children);
            attributes.push_back(std::string(reinterpret_cast<const char*>(a->name)) + "=" +
                                 reinterpret_cast<const char*>(value));
            xmlFree(value);
        }
        // Attribute order means nothing in XML. An arg written with type="s" before name="x"
        // becomes "arg name=x type=s", whichever side wrote it.
        std::sort(attributes.begin(), attributes.end());
        out += std::string(static_cast<std::size_t>(depth), ' ') +
               reinterpret_cast<const char*>(child->name);
        for (const std::string& a : attributes) out += " " + a;
        out += "\n";
        describe(child, depth + 1, out, docStrings);
    }
}

// The shape of the interface com.veltrix.Kestrel1 in an introspection text.
std::string interfaceShape(const std::string& xml, int* docStrings = nullptr) {
    // XML_PARSE_NONET keeps the parser from fetching anything the document refers to, such as a
    // DTD.
    xmlDoc* doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "introspection.xml",
                                nullptr, XML_PARSE_NONET);
    // Two unreadable texts would compare equal, so the caller also looks for known methods in the
    // shape.
    if (doc == nullptr) return "(not XML)";
    std::string shape;
    int docs = 0;
    // Only the matching interface directly below the root is described, so the standard interfaces
    // a live object adds do not matter. Its methods start at depth 0 and their arguments at depth
    // 1, hence the single space before arg in the expected text.
    for (xmlNode* n = xmlDocGetRootElement(doc)->children; n != nullptr; n = n->next) {
        xmlChar* name = n->type == XML_ELEMENT_NODE ? xmlGetProp(n, xmlText("name")) : nullptr;
        if (name != nullptr && xmlStrcmp(name, xmlText(kInterface)) == 0)
            describe(n, 0, shape, docs);
        xmlFree(name);
    }
    xmlFreeDoc(doc);
    if (docStrings != nullptr) *docStrings = docs;
    return shape;
}

class BusInterfaceTest : public KestrelPeerTest {
protected:
    // Runs a tool to its end: its exit status and everything it printed.
    int runTool(const std::vector<std::string>& argv, std::string* output) {
        auto process = trellis::test::ChildProcess::start(argv);
        // A tool that could not be started gives -1 and leaves the output untouched, so a test
        // that expects failure must check the text too.
        if (!process) return -1;
        const int status = process->wait(20s);
        *output = process->output() + process->errors();
        return status;
    }
};

TEST_F(BusInterfaceTest, ALiveParticipantIntrospectsAsTheInstalledDescription) {
    // Set before joining, so that the participant has a version from the start.
    setenv("KESTREL_APP_VERSION", "3.1", 1);
    ASSERT_EQ(join(kSelf), 0);
    std::string live;
    ASSERT_EQ(runTool({"/usr/bin/busctl", "--user", "introspect", "--xml-interface", selfName(),
                       kObjectPath},
                      &live),
              0)
        << live;
    std::ifstream file(KESTREL_INTERFACE_FILE);
    std::stringstream installed;
    installed << file.rdbuf();
    int docStrings = 0;
    const std::string shape = interfaceShape(installed.str(), &docStrings);
    EXPECT_EQ(interfaceShape(live), shape);
    // Guards the comparison above, which two empty or unreadable shapes would also pass.
    EXPECT_NE(shape.find("method name=Deliver"), std::string::npos) << shape;
    EXPECT_NE(shape.find(
                  "method name=Routes\n arg direction=out name=routes type=a(sa(sssb)a(ss))"),
              std::string::npos)
        << shape;
    // The interface, each method and argument of a method, the signal and each property.
    EXPECT_EQ(docStrings, 1 + 4 + 6 + 6 + 2 + 1 + 1 + 4);
}

TEST_F(BusInterfaceTest, BusctlAndGdbusSeeTheObjectItsInterfaceAndProperties) {
    setenv("KESTREL_APP_VERSION", "3.1", 1);
    ASSERT_EQ(join(kSelf), 0);
    // Each case is a command and the fragments its output must contain. An empty list, as for
    // Ping, leaves the exit status as the only check.
    const struct {
        std::vector<std::string> argv;
        std::vector<std::string> expected;
    } cases[] = {
        {{"/usr/bin/busctl", "--user", "tree", selfName()}, {"/com/veltrix/Kestrel"}},
        {{"/usr/bin/busctl", "--user", "introspect", selfName(), kObjectPath},
         {"com.veltrix.Kestrel1", ".Deliver", "sbsssb", ".Forward", "sbssss", ".Activate",
          ".Routes", "a(sa(sssb)a(ss))", ".Broadcast", "org.freedesktop.DBus.Introspectable",
          "org.freedesktop.DBus.Peer", "org.freedesktop.DBus.Properties"}},
        {{"/usr/bin/gdbus", "introspect", "--session", "--dest", selfName(), "--object-path",
          kObjectPath},
         {"interface com.veltrix.Kestrel1", "Deliver(in  s name,",
          "readonly s ApplicationID = 'vtsc.test.self'"}},
        {{"/usr/bin/busctl", "--user", "get-property", selfName(), kObjectPath, kInterface,
          "ApplicationID", "ApplicationVersion", "IsService", "IsRouter"},
         {"s \"vtsc.test.self\"\ns \"3.1\"\nb false\nb false"}},
        {{"/usr/bin/busctl", "--user", "call", selfName(), kObjectPath, "org.freedesktop.DBus.Peer",
          "Ping"},
         {}},
    };
    for (const auto& c : cases) {
        // Reads the first three words of the command, so each case needs at least that many.
        SCOPED_TRACE(c.argv[0] + " " + c.argv[1] + " " + c.argv[2]);
        std::string output;
        EXPECT_EQ(runTool(c.argv, &output), 0) << output;
        // Fragments may appear in any order; where order matters, as with the four property
        // values, they are written as one fragment with line breaks.
        for (const std::string& fragment : c.expected)
            EXPECT_NE(output.find(fragment), std::string::npos) << output;
    }
}

// A plain busctl or gdbus owns no application name: its Deliver is refused
// as a spoof; a wrong member or signature gets the standard error.
TEST_F(BusInterfaceTest, CallsGetTheStandardErrorsAndSpoofsTheRefusal) {
    ASSERT_EQ(join(kSelf), 0);
    const std::string gdbusCall = "--method=com.veltrix.Kestrel1.";
    // Each mistake is made once with each tool, because they report it differently: gdbus prints
    // the error's name, while the text expected from busctl is the message alone. The cases are a
    // false sender, an unknown member, and a Deliver with too few or too many arguments.
    const struct {
        std::vector<std::string> argv;
        const char* expected;
    } cases[] = {
        {{"/usr/bin/gdbus", "call", "--session", "--dest", selfName(), "--object-path", kObjectPath,
          gdbusCall + "Deliver", "kestrel.SuiteMessage.t", "true", "<x/>", "vtsc.test.peer", "",
          "false"},
         "GDBus.Error:com.veltrix.Kestrel1.Refused: Refused: it does not own the application id it claims"},
        {{"/usr/bin/busctl", "--user", "call", selfName(), kObjectPath, kInterface, "Deliver",
          "sbsssb", "kestrel.SuiteMessage.t", "true", "<x/>", "vtsc.test.peer", "", "false"},
         "Refused: it does not own the application id it claims"},
        {{"/usr/bin/gdbus", "call", "--session", "--dest", selfName(), "--object-path", kObjectPath,
          gdbusCall + "Send", "x"},
         "GDBus.Error:org.freedesktop.DBus.Error.UnknownMethod"},
        {{"/usr/bin/busctl", "--user", "call", selfName(), kObjectPath, kInterface, "Send", "s",
          "x"},
         "Unknown method Send or interface com.veltrix.Kestrel1."},
        {{"/usr/bin/gdbus", "call", "--session", "--dest", selfName(), "--object-path", kObjectPath,
          gdbusCall + "Deliver", "kestrel.SuiteMessage.t"},
         "GDBus.Error:org.freedesktop.DBus.Error.InvalidArgs"},
        {{"/usr/bin/busctl", "--user", "call", selfName(), kObjectPath, kInterface, "Deliver",
          "sbsssbs", "kestrel.SuiteMessage.t", "true", "<x/>", "vtsc.test.peer", "", "false",
          "extra"},
         "Invalid arguments 'sbsssbs' to call com.veltrix.Kestrel1.Deliver(), expecting 'sbsssb'."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        std::string output;
        // Nonzero also covers a tool that never started, so the expected text below is what proves
        // the call was answered.
        EXPECT_NE(runTool(c.argv, &output), 0) << output;
        EXPECT_NE(output.find(c.expected), std::string::npos) << output;
    }
    // None of the six calls, not even the two well-formed ones, may reach the application's
    // callback.
    EXPECT_EQ(Inbox::count(), 0u);
    // Two lines for the two well-formed Delivers, one from each tool; the calls with a wrong
    // member or signature add none.
    EXPECT_EQ(RecordingLog::countContaining(u"Refused Deliver from"), 2u)
        << RecordingLog::describe();
    EXPECT_EQ(RecordingLog::countContaining(
                  u"claims application id vtsc.test.peer, which it does not own"),
              2u);
}

}  // namespace
}  // namespace kestrel::test
