// The soak run's mixed traffic. Registrations and unregistrations come in
// pairs within each cycle, so the route tables change all the time but do not
// grow; the numbers of applets, peers and types are small and fixed.
#include "tests/soak/soak_traffic.h"

#include <string>
#include <utility>

namespace trellis::soak {
namespace {

// Builds both sides of the mixed traffic by plain arithmetic, so each side sends the same messages
// in the same order on every run. hostCommand derives one command from its index alone and keeps
// no state between calls. KestrelTraffic instead writes out a whole round in its constructor:
// first the texts, then the records that point into them. Both sides draw on the same small set of
// churned types, so messages meet routes that come and go.
constexpr uint64_t kHostCycle = 16;
// The modulo by these bounds makes names repeat: cycle 8 is back at soak.applet.0 and cycle 16
// back at soak.t0.
constexpr uint64_t kApplets = 8;
constexpr uint64_t kTypes = 16;
constexpr uint64_t kPeers = 6;

// Widens digit by digit, which is enough because decimal digits have the same values in char and
// char16_t.
std::u16string number(uint64_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// For ASCII text only: each char becomes one char16_t without any decoding.
std::u16string ascii(const char* text) {
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

std::u16string churnType(uint64_t j) { return u"soak.t" + number(j % kTypes); }

// The second type carries the main-thread attribute and the first does not, so each pair covers
// both forms of registration.
std::u16string msgTypes(const std::u16string& first, const std::u16string& second) {
    return u"<msgTypes><msgType>" + first +
           u"</msgType><msgType sendMessageViaMainThread=\"true\">" + second +
           u"</msgType></msgTypes>";
}

// Fills in an asynchronous command to an applet; churn and keeperRegistration change targetType to
// Core afterwards.
test::HostCommand command(std::u16string message, std::u16string xmlData,
                          std::u16string sourceID = u"soak.sender", std::u16string targetID = u"") {
    test::HostCommand c;
    c.targetType = u"Applet";
    c.targetID = std::move(targetID);
    c.sourceID = std::move(sourceID);
    c.sourceVersion = u"1.0";
    c.sourceInstanceID = u"1";
    c.message = std::move(message);
    c.xmlData = std::move(xmlData);
    c.isAsync = true;
    return c;
}

// Applet k registers for two types in step 0 of a cycle and unregisters
// them in step 8.
test::HostCommand churn(uint64_t index, bool registering) {
    // Steps 0 and 8 of a cycle divide to the same number, so the unregistration names exactly what
    // was registered. Indexes 160 and 168 both give cycle 10: soak.applet.2 with soak.t10 and
    // soak.t11.
    const uint64_t cycle = index / kHostCycle;
    test::HostCommand c =
        command(registering ? u"VTSC.Trellis.registerMsg" : u"VTSC.Trellis.unRegisterMsg",
                msgTypes(churnType(cycle), churnType(cycle + 1)),
                u"soak.applet." + number(cycle % kApplets));
    c.targetType = u"Core";
    return c;
}

}  // namespace

test::HostCommand hostCommand(uint64_t index) {
    switch (index % kHostCycle) {
        case 0: return churn(index, true);
        case 8: return churn(index, false);
        case 1:
        case 5:
        case 9:
        // Dividing by 3 moves the type on at another pace than the registrations: indexes 1, 5, 9
        // and 13 send soak.t0, t1, t3 and t4, while cycle 0 registers only t0 and t1 from the host
        // side.
        case 13: return command(churnType(index / 3), u"<payload n=\"" + number(index) + u"\"/>");
        case 2: return command(u"isAppInstalled", u"soak.peer.1");
        case 3: return command(u"getAppPath", u"soak.peer.2");
        case 4: return command(u"getProcessId", u"soak.peer.3");
        case 6:
            return command(u"launchApp",
                           u"<xmlData><specifier>soak.peer.4</specifier><focus>1</focus>"
                           u"<cmdLine>--soak</cmdLine></xmlData>");
        case 7: return command(kInternalKeepType, u"<keep/>");
        case 10: {
            // Target id and version are the ones main registers the external keeper with.
            test::HostCommand c =
                command(kExternalKeepType, u"<keep/>", u"soak.sender", ascii(kExternalKeeper));
            c.targetVersion = ascii(kExternalKeeperVersion);
            return c;
        }
        case 11:
            return command(u"vtsc.psb.post.notifications",
                           u"<toast><visual><text id=\"1\">n" + number(index) +
                               u"</text><text id=\"2\">&amp;</text></visual></toast>",
                           u"PSBEngine");
        case 12: return command(u"soak.unknown", u"x", u"soak.sender", u"soak.peer.5");
        case 14: return command(u"isAppRunning", u"soak.peer.1");
        // Only step 15 gets here.
        default: return command(u"getAppPathLen", u"soak.peer.2");
    }
}

// Steps 7 and 10 are the two keep commands in hostCommand; moving them there means changing them
// here and in main, which sends indexes 7 and 10 once more at the end.
bool mustSucceed(uint64_t index) { return index % kHostCycle == 7 || index % kHostCycle == 10; }

test::HostCommand keeperRegistration() {
    test::HostCommand c = command(u"VTSC.Trellis.registerMsg",
                                  u"<msgTypes><msgType>" + std::u16string(kInternalKeepType) +
                                      u"</msgType></msgTypes>",
                                  kKeeperApplet);
    c.targetType = u"Core";
    return c;
}

KestrelTraffic::KestrelTraffic() {
    // Each peer registers, is sent a message of its first type while registered, and unregisters
    // last, so a round leaves no churned route behind. Peer 5 takes soak.t15 and, by the modulo,
    // soak.t0, which peer 0 has given up by then. Nine messages for each of six peers make 54 a
    // round.
    for (uint64_t peer = 0; peer < kPeers; ++peer) {
        const std::string id = "soak.peer." + std::to_string(peer);
        const std::u16string types = msgTypes(churnType(peer * 3), churnType(peer * 3 + 1));
        add(u"VTSC.Pergola.RegisterMsg", types, id);
        add(churnType(peer * 3), u"<from peer=\"" + number(peer) + u"\"/>", "soak.outsider");
        add(kInternalKeepType, u"<keep/>", id);
        add(u"vtsc.vlxproduct.featureCapabilityRequest",
            u"<request><feature>" + std::u16string(peer % 2 ? u"missingfontwf" : u"other") +
                u"</feature><request-id>" + number(peer) + u"</request-id></request>",
            id);
        add(u"any.tarn.app.StartedUp", u"", id, "7." + std::to_string(peer));
        add(u"vtsc.core.AppletMessage",
            u"<command><message>QuitUI</message><targetType>Applet</targetType>"
            u"<targetID>soak.applet.1</targetID><xmlData><quit/></xmlData></command>",
            id);
        add(u"vtsc.RefreshEndpoints", u"", id);
        add(u"soak.nobody", u"dropped at the service", id);
        add(u"VTSC.Pergola.UnRegisterMsg", types, id);
    }
    // Pointers are taken only now because a growing vector moves its strings, and a short string
    // keeps its characters inside the object.
    for (const Texts& t : texts) {
        KestrelMessage message{};
        message.messageName = t.name.c_str();
        // An empty payload is delivered as a null pointer, as for StartedUp and RefreshEndpoints.
        message.payload = t.payload.empty() ? nullptr : t.payload.c_str();
        message.peerAppID = t.peerAppID.c_str();
        message.peerAppVersion = t.peerAppVersion.c_str();
        records.push_back(message);
    }
}

void KestrelTraffic::add(std::u16string type, std::u16string payload, std::string peer,
                         std::string version) {
    // Counted here, the total follows the list by itself: one per peer, six a round.
    if (type == kInternalKeepType) ++keeperMessages;
    texts.push_back(
        {u"kestrel.SuiteMessage." + type, std::move(payload), std::move(peer), std::move(version)});
}

}  // namespace trellis::soak
