// One fuzzed session of the whole library. The host services here are lean
// ones of the fuzzer's own rather than the test host's recording ones, which
// keep every answer they hand out for the life of the process: a fuzzing
// process runs millions of sessions and must stay within its memory limit.
#include "fuzz/fuzzed_session.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "fuzz/fuzz_support.h"
#include "tests/support/host_command.h"
#include "tests/support/startup_document.h"
#include "util/wide_format.h"

namespace trellis::fuzz {
namespace {

// checkSession looks for this at the very start of each name the double recorded as sent, so a
// name that merely contains it further on fails.
constexpr char16_t kSuitePrefix[] = u"kestrel.SuiteMessage.";

// The host side of a session: answers every send with the session's reply,
// checks that each answer with a release function is released once, and
// keeps what Trellis sent and logged until the session ends.
struct LeanHost {
    // No value makes sendToHost return null. An empty text is a different case: a valid pointer to
    // an empty string.
    std::optional<std::u16string> reply;
    bool withRelease = false;
    // Owns the units that sendToHost hands out, so it must stay unchanged until the answer is
    // released. The next answered send overwrites it.
    std::u16string answer;               // the text of the latest answer
    const char16_t* awaiting = nullptr;  // handed out with a release function, not yet released
    std::vector<test::HostCommand> sent;
    std::vector<std::u16string> logTexts;

    // Leaves reply, withRelease and answer as they are: configureHostReply sets the first two for
    // each session, and sendToHost rewrites the third before handing it out.
    void clear() {
        sent.clear();
        logTexts.clear();
        awaiting = nullptr;
    }
};

// Global because the host callbacks get no context argument through which they could find their
// session. Hence one session at a time, on one thread.
LeanHost leanHost;

// Compares the pointer, not the text, so a copy with equal contents is refused. The null test is
// needed because awaiting is itself null when nothing is pending, and a release of null would
// otherwise match. Nothing is freed here, as leanHost.answer keeps the storage.
void releaseAnswer(const char16_t* text) {
    require(text != nullptr && text == leanHost.awaiting,
            "Trellis released an answer that was not awaiting release");
    // Clearing this makes a second release of the same pointer fail the check above.
    leanHost.awaiting = nullptr;
}

// Plays the host's side of a send. It first checks what the caller must guarantee (a block, a
// cleared release slot, no answer still pending), then records the block, then answers from the
// session's configured reply.
const char16_t* sendToHost(CommandArgs* command, HostReleaseFn* release) {
    require(command != nullptr, "Trellis sent a null block");
    require(release != nullptr && *release == nullptr, "the release slot was not cleared");
    // Must hold before the answer is replaced below: the assignment may move or overwrite the text
    // that the earlier pointer still refers to.
    require(leanHost.awaiting == nullptr, "the previous answer was never released");
    uint32_t nullTexts = 0;
    leanHost.sent.push_back(test::readCommandArgs(*command, &nullTexts));
    // Looks at the low nine bits of the mask; a higher bit does not fail the session.
    require((nullTexts & 0x1FF) == 0, "Trellis sent a block with a null text");
    // With no reply the release slot stays null and awaiting stays unset, even if withRelease is
    // true, so checkSession expects no release.
    if (!leanHost.reply) return nullptr;
    leanHost.answer = *leanHost.reply;
    if (leanHost.withRelease) {
        *release = &releaseAnswer;
        // Set only when a release function goes out with the answer. An answer without one stays
        // in leanHost.answer and nobody has to give it back.
        leanHost.awaiting = leanHost.answer.c_str();
    }
    return leanHost.answer.c_str();
}

// Formats at once, since the variable arguments are valid only during this call. The fixed
// arguments before the format are ignored, so loggedTexts() shows message texts alone.
int logToHost(int32_t, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
              const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    leanHost.logTexts.push_back(formatWide(format, args));
    va_end(args);
    return 0;
}

void unexpectedEntry() { require(false, "Trellis called a host entry it must never call"); }

// Fills the table with the two services a session answers and points the other three entries at
// unexpectedEntry, so that a call to one of them ends in a named failure instead of a jump to
// null.
InitializationStructure leanServices() {
    InitializationStructure services{};
    void* const trap = reinterpret_cast<void*>(&unexpectedEntry);
    services.hostEntry0 = trap;
    services.sendToHost = &sendToHost;
    services.logCallback = &logToHost;
    services.hostEntry3 = trap;
    services.hostEntry4 = trap;
    return services;
}

// Has static storage, so the address given to initializeRaw stays valid after the FuzzedSession
// constructor returns. Every session passes this same structure.
InitializationStructure servicesStructure = leanServices();

// Mixes exact names with near misses. isOneOf compares exactly, so "getapppath" is no query for
// checkAnswer, which then expects Success or Undefined rather than a path.
const std::vector<std::u16string> kHostMessages = {u"getAppPathLen",
                                                   u"getAppPath",
                                                   u"launchApp",
                                                   u"isAppInstalled",
                                                   u"isAppRunning",
                                                   u"getProcessId",
                                                   u"VTSC.Trellis.registerMsg",
                                                   u"VTSC.Trellis.unRegisterMsg",
                                                   u"ShuttingDown",
                                                   u"a.one",
                                                   u"a.two",
                                                   u"vtsc.psb.post.notifications",
                                                   u"getapppath",
                                                   u"VTSC.Trellis.RegisterMsg",
                                                   u""};

// Decides which answers checkAnswer compares by value. A name added here also needs a case in
// expectedQueryAnswer, where an unlisted name is taken for a path query.
const std::vector<std::u16string> kQueryNames = {u"getAppPathLen", u"getAppPath",
                                                 u"launchApp",     u"isAppInstalled",
                                                 u"isAppRunning",  u"getProcessId"};

// The registration documents name a.one and a.two, which kHostMessages and kKestrelNames carry
// too, so that a registered type has a fair chance of being delivered. registrationDocuments()
// hands out this same list.
const std::vector<std::u16string> kHostData = {
    u"<msgTypes><msgType>a.one</msgType></msgTypes>",
    u"<msgTypes><msgType>a.one</msgType><msgType sendMessageViaMainThread=\"true\">a.two</msgType>"
    u"</msgTypes>",
    u"<msgTypes/>",
    u"<other><msgType>a.one</msgType></other>",
    u"not xml",
    u"",
    u"vtsc.peer",
    u"<xmlData><specifier>vtsc.peer</specifier><focus>1</focus><cmdLine>-x \"a b\"</cmdLine>"
    u"</xmlData>",
    u"<toast launch=\"a\"><visual><binding template=\"T\"><text id=\"1\">Hi</text>"
    u"<text id=\"2\">&amp;</text></binding></visual></toast>"};

// Covers the prefix present, missing, not at the start ("x.kestrel.SuiteMessage.a.one") and with
// nothing after it, besides names whose types the registration documents list.
const std::vector<std::u16string> kKestrelNames = {
    u"kestrel.SuiteMessage.VTSC.Pergola.RegisterMsg",
    u"kestrel.SuiteMessage.VTSC.Pergola.UnRegisterMsg",
    u"kestrel.SuiteMessage.vtsc.RefreshEndpoints",
    u"vtsc.RefreshEndpoints",
    u"kestrel.SuiteMessage.vtsc.vlxproduct.featureCapabilityRequest",
    u"kestrel.SuiteMessage.vtsc.core.AppletMessage",
    u"kestrel.SuiteMessage.any.tarn.app.StartedUp",
    u"kestrel.SuiteMessage.a.one",
    u"a.two",
    u"x.kestrel.SuiteMessage.a.one",
    u"kestrel.SuiteMessage.",
    u"kestrel.SuiteMessage.ForwardMessageToService+a.one",
    u""};

const std::vector<std::u16string> kKestrelPayloads = {
    u"<msgTypes><msgType>a.one</msgType><msgType>a.two</msgType></msgTypes>",
    u"<request><feature>missingfontwf</feature><request-id>42</request-id></request>",
    u"<request><feature>MissingFont</feature></request>",
    u"<command><message>QuitUI</message><targetType>Applet</targetType><targetID>VTSC.Applet"
    u"</targetID><xmlData><a>1</a><b/></xmlData><isAsync>true</isAsync></command>",
    u"<command><message>vtsc.core.AppletRegistration</message><enableLog>false</enableLog>"
    u"</command>",
    u"<x><command><message>ContainerMenuItemClicked</message></command></x>",
    u"not xml",
    u""};

const std::vector<std::string> kPeerIDs = {"vtsc.peer", "ZHUB", "INVALID", "", "vtsc.other"};
const std::vector<std::string> kPeerVersions = {"2.0", "3", ""};

// The queries whose answers are built per call.
const std::vector<std::u16string> kAllocatedQueryNames = {u"getAppPathLen", u"getAppPath",
                                                          u"getProcessId"};

bool isOneOf(const std::u16string& text, const std::vector<std::u16string>& set) {
    for (const std::u16string& member : set) {
        if (text == member) return true;
    }
    return false;
}

// The range includes choices.size(), and that one extra value means an arbitrary integer. With {0,
// 1, -1} the draw is 0 to 3: 0 to 2 pick a listed value and 3 reads a fresh int32_t.
int32_t pickInt32(FuzzedDataProvider& data, const std::vector<int32_t>& choices) {
    const std::size_t at = data.ConsumeIntegralInRange<std::size_t>(0, choices.size());
    return at < choices.size() ? choices[at] : data.ConsumeIntegral<int32_t>();
}

// Draws the double's answers and both records and installs them, so that expectedQueryAnswer can
// later work out what Trellis must say. The two copies must stay equal. Once the input runs out,
// each draw gives the lowest value of its range, so a very short input also takes the refusal to
// start at the end.
KestrelAnswers configureDouble(FuzzedDataProvider& data, const test::KestrelControl& kestrel) {
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    KestrelAnswers answers;
    answers.sendResult = pickInt32(data, {0, 1, -1});
    answers.isAppInstalled = data.ConsumeIntegral<uint8_t>();
    answers.isAppRunning = data.ConsumeIntegral<uint8_t>();
    answers.launchApp = data.ConsumeIntegral<uint8_t>();
    // The listed lengths fall on both sides of expectedPath's limits: 12 cuts the 18-unit sample
    // path short, 40000 exceeds the 32767 cap, and zero or a negative length means no path.
    answers.appPathLen = pickInt32(data, {0, 12, 40000, -1, kMin, kMax});
    answers.appPathMode = data.ConsumeIntegralInRange<int32_t>(0, 2);
    // Cut at the first NUL because the double receives it as a C string. A fuzzed text with a NUL
    // inside would otherwise make the expected path longer than the one the double knows.
    answers.appPath = untilNul(pickWide(data, {u"/opt/vtsc/bin/peer", u""}, 64));
    answers.processId = pickInt32(data, {4242, 0, -1, kMin});
    // Comes before the setters, so that settings of an earlier session do not linger. This matters
    // most for the initialize result, which is set only now and then.
    kestrel.reset();
    kestrel.setSendResult(answers.sendResult);
    kestrel.setIsAppInstalled(answers.isAppInstalled);
    kestrel.setIsAppRunning(answers.isAppRunning);
    kestrel.setLaunchApp(answers.launchApp);
    kestrel.setAppPathLen(answers.appPathLen);
    kestrel.setAppPath(answers.appPathMode, answers.appPath.c_str());
    kestrel.setProcessId(answers.processId);
    // Now and then the library refuses to start.
    if (data.ConsumeIntegralInRange<int>(0, 15) == 0) kestrel.setInitializeResult(1);
    return answers;
}

// Picks the one reply that every send of the session gets: none, empty, "Success", a fuzzed text,
// or up to 65536 units of 'x'. The last takes only a length from the input, so a few bytes are
// enough for a huge answer.
void configureHostReply(FuzzedDataProvider& data) {
    switch (data.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: leanHost.reply = std::nullopt; break;
        case 1: leanHost.reply = u""; break;
        case 2: leanHost.reply = u"Success"; break;
        case 3: leanHost.reply = consumeWide(data, 64); break;
        default:  // a huge answer
            leanHost.reply =
                std::u16string(data.ConsumeIntegralInRange<std::size_t>(0, 1 << 16), u'x');
            break;
    }
    leanHost.withRelease = data.ConsumeBool();
}

// A start-up document for a service instance or another one; when the role
// is left to the fuzzer, the document may also be odd or no XML at all.
std::u16string fuzzedStartupDocument(FuzzedDataProvider& data, std::optional<bool> service) {
    // Applies only when the caller left the role open: a target that asked for a certain role gets
    // a document that states it.
    if (!service && data.ConsumeIntegralInRange<int>(0, 15) == 0) {
        return pickWide(data, {u"", u"<CommandLineArguments/>", u"not xml"}, 96);
    }
    test::StartupDocument document;
    // Replaces a field in about one case of four and otherwise leaves the value it had. The first
    // draw is made either way.
    auto sometimes = [&data](std::optional<std::u16string>& field,
                             const std::vector<std::u16string>& choices) {
        if (data.ConsumeIntegralInRange<int>(0, 3) == 0) field = pickWide(data, choices, 24);
    };
    if (service) {
        document.isServiceInstance = *service ? u"1" : u"0";
    } else {
        document.isServiceInstance = data.ConsumeBool() ? u"1" : u"0";
        // Runs after the plain "1" or "0", so it can overwrite that with "true", an empty text or
        // a fuzzed one.
        sometimes(document.isServiceInstance, {u"true", u""});
    }
    sometimes(document.applicationID, {u"ZHUB", u""});
    sometimes(document.appletID, {u""});
    sometimes(document.appletVersion, {u""});
    sometimes(document.appletInstanceID, {u""});
    sometimes(document.isHighDPI, {u"1"});
    return test::startupXml(document);
}

// Tells whether checkAnswer should expect a refusal. A command's requestID is not among the texts
// tested, so a block that lacks only that counts as complete.
bool allTextsGiven(const CommandArgs& block) {
    const char16_t* const texts[] = {block.targetType,       block.targetID, block.targetVersion,
                                     block.targetInstanceID, block.sourceID, block.sourceVersion,
                                     block.sourceInstanceID, block.message,  block.xmlData};
    for (const char16_t* text : texts) {
        if (text == nullptr) return false;
    }
    return true;
}

// Any non-zero byte counts as yes: 255 gives "1" just as 1 does.
const char16_t* yesNo(uint8_t answer) { return answer != 0 ? u"1" : u"0"; }

// The path answer for the double's configuration: the path as the double
// leaves it in a buffer of the announced length, up to its first NUL.
std::u16string expectedPath(const KestrelAnswers& answers) {
    // Covers the announced lengths 0, -1 and the int32_t minimum, and keeps a negative value from
    // turning into a huge size_t below.
    if (answers.appPathLen <= 0) return u"";
    // Caps the length at 32767 units, so 40000 and the int32_t maximum are both checked as 32767.
    const auto length = static_cast<std::size_t>(std::min<int32_t>(answers.appPathLen, 32767));
    switch (answers.appPathMode) {
        case KESTREL_DOUBLE_PATH_WRITE: return answers.appPath.substr(0, length);
        case KESTREL_DOUBLE_PATH_FILL_UNTERMINATED: {
            // Cuts first and pads after. With the 18-unit sample path, length 12 gives
            // "/opt/vtsc/bi" and no padding, while 40000 gives the whole path followed by 32749
            // '#' units.
            std::u16string filled = answers.appPath.substr(0, length);
            filled.resize(length, u'#');
            return filled;
        }
        default: return u"";
    }
}

// `launched`: the library's launchApp was called, which it is only when the
// launch document loads.
std::u16string expectedQueryAnswer(const std::u16string& query, bool launched,
                                   const KestrelAnswers& answers) {
    if (query == u"isAppInstalled") return yesNo(answers.isAppInstalled);
    if (query == u"isAppRunning") return yesNo(answers.isAppRunning);
    // Negative ids keep their sign: -1 is expected as "-1". The digits are plain ASCII, so
    // widening them one by one gives the same text in UTF-16.
    if (query == u"getProcessId") {
        const std::string digits = std::to_string(answers.processId);
        return std::u16string(digits.begin(), digits.end());
    }
    if (query == u"launchApp") return launched ? yesNo(answers.launchApp) : u"";
    // Reached for getAppPathLen and getAppPath, since checkAnswer asks only about names in
    // kQueryNames. Both are expected to answer with the path itself.
    return expectedPath(answers);
}

}  // namespace

// The static is built on the first call and shared by all later ones. A target that calls this
// from LLVMFuzzerInitialize has the loading done before its first input.
test::TestHost& loadedTrellis() {
    static test::TestHost host;
    if (!host.ready()) {
        std::fprintf(stderr, "the test host could not load Trellis: %s\n",
                     host.setupError().c_str());
        std::abort();
    }
    return host;
}

// One value past the last choice selects a fuzzed text: with two choices, 0 and 1 pick them and 2
// reads up to maxUnits units. An exhausted input draws 0 and so gets the first choice, which makes
// the order of a list matter.
std::u16string pickWide(FuzzedDataProvider& data, const std::vector<std::u16string>& choices,
                        std::size_t maxUnits) {
    const std::size_t at = data.ConsumeIntegralInRange<std::size_t>(0, choices.size());
    return at < choices.size() ? choices[at] : consumeWide(data, maxUnits);
}

// Two values lie past the choices: with the five of kPeerIDs, 0 to 4 pick one, 5 reads a fuzzed
// string and 6 gives nullopt, which deliverFuzzedMessage passes on as a null pointer.
std::optional<std::string> pickUtf8(FuzzedDataProvider& data,
                                    const std::vector<std::string>& choices, std::size_t maxBytes) {
    const std::size_t at = data.ConsumeIntegralInRange<std::size_t>(0, choices.size() + 1);
    if (at < choices.size()) return choices[at];
    if (at == choices.size()) return data.ConsumeRandomLengthString(maxBytes);
    return std::nullopt;
}

const std::vector<std::u16string>& routedTypes() {
    static const std::vector<std::u16string> types = {u"a.one", u"a.two",
                                                      u"any.tarn.app.StartedUp"};
    return types;
}

// Refers to a namespace-scope constant, so it must not be called while another source file's
// globals are still being initialized.
const std::vector<std::u16string>& registrationDocuments() { return kHostData; }

// The order matters. The double and the host are configured before initializeRaw, because Trellis
// may use both while it starts, and old records are cleared first so that whatever start-up sends
// or logs belongs to this session. A failed start is kept in initializeResult, not treated as a
// broken property. Reordering the draws changes what existing seed inputs mean.
FuzzedSession::FuzzedSession(FuzzedDataProvider& data, std::optional<bool> service)
    : trellis(loadedTrellis()) {
    answers = configureDouble(data, kestrel());
    leanHost.clear();
    configureHostReply(data);
    const std::u16string startup = fuzzedStartupDocument(data, service);
    initializeResult = trellis.initializeRaw(startup.c_str(), &servicesStructure);
}

// Finalizes before checking, so that messages sent during finalize are checked too, and checks
// before clearing, because checkSession reads the records that the last two steps wipe.
FuzzedSession::~FuzzedSession() {
    if (!finished) finish();
    checkSession();
    leanHost.clear();
    kestrel().reset();
}

// Unlike processFuzzedCommand, this does not compare the answer with an expected one; it requires
// only that there is one and leaves the rest to the target.
std::u16string FuzzedSession::sendCommand(const std::u16string& message,
                                          const std::u16string& xmlData,
                                          const std::u16string& sourceID,
                                          const std::u16string& targetID) {
    test::HostCommand command;
    command.targetType = u"Applet";
    command.targetID = targetID;
    command.sourceID = sourceID;
    command.sourceVersion = u"1.0";
    command.sourceInstanceID = u"1";
    command.message = message;
    command.xmlData = xmlData;
    const test::HostAnswer answer = trellis.processMessage(command);
    require(!answer.isNull, "processMessage answered null");
    // Remembered so that a later processFuzzedCommand in this session expects Success for every
    // complete block.
    if (message == u"ShuttingDown") shuttingDown = true;
    return answer.text;
}

// Builds a block mostly from known texts, may null one of them, and calls processRaw. It then
// checks the release slot here and leaves the answer's text to checkAnswer. The expected release
// is worked out first, since checkAnswer may change shuttingDown.
void FuzzedSession::processFuzzedCommand(FuzzedDataProvider& data) {
    test::HostCommand command;
    command.targetType = pickWide(data, {u"Core", u"Container", u"Applet", u"Invalid"});
    command.targetID = pickWide(data, {u"", u"vtsc.peer", u"vtsc.test.host"});
    command.targetVersion = pickWide(data, {u"", u"2.0", u"1.0"});
    command.targetInstanceID = pickWide(data, {u"", u"1"});
    command.sourceID = pickWide(data, {u"VTSC.Applet", u"PSBEngine", u""});
    command.sourceVersion = pickWide(data, {u"1.0", u""});
    command.sourceInstanceID = pickWide(data, {u"1", u"2"});
    command.requestID = pickWide(data, {u"", u"42"});
    command.message = pickWide(data, kHostMessages);
    command.xmlData = pickWide(data, kHostData, 256);
    command.isAsync = data.ConsumeBool();
    command.enableLog = data.ConsumeBool();
    command.mainThread = data.ConsumeBool();
    command.routedDelivery = data.ConsumeBool();
    command.externalOrigin = data.ConsumeBool();
    command.reservedFlag = data.ConsumeBool();
    command.version = pickInt32(data, {3, 2, 1});

    test::ArgsBlock block(command);
    CommandArgs& args = block.block();
    // Values 0 to 9 null the text pointer with that index, and 10 to 40 leave the block whole. So
    // about one block in four has a null text, and no block has more than one nulled here.
    const int nulled = data.ConsumeIntegralInRange<int>(0, 40);
    if (nulled < 10) *test::textPointers(args)[static_cast<std::size_t>(nulled)] = nullptr;
    const bool withSlot = data.ConsumeIntegralInRange<int>(0, 7) != 0;

    // The double's call list grows through the session, so only a comparison with the count after
    // the call shows whether this command reached launchApp.
    const std::size_t launchesBefore = kestrel().callsOf(KESTREL_DOUBLE_LAUNCH_APP).size();
    const bool shuttingDownBefore = shuttingDown;
    const test::HostAnswer answer = trellis.processRaw(&args, withSlot);
    require(!withSlot || !answer.slotUnwritten, "processMessage left the release slot unwritten");
    // Only a path or process-id answer, built for the call, is the host's to free.
    const bool allocated = allTextsGiven(args) && !shuttingDownBefore &&
                           isOneOf(std::u16string(args.message), kAllocatedQueryNames) &&
                           !answer.text.empty() && (initialized() || answer.text != u"Undefined");
    // Checks both directions. getProcessId answering "4242" must come with a release function;
    // isAppRunning answering "1" must not, nor may a path query whose answer is empty because the
    // announced length was 0. Without a slot, none may be reported as stored.
    require(answer.releaseStored == (withSlot && allocated),
            "a release function was stored for a constant answer, or none for an allocated one");
    const bool launched = kestrel().callsOf(KESTREL_DOUBLE_LAUNCH_APP).size() > launchesBefore;
    checkAnswer(args, answer, launched);
}

// The cases are tried in order of precedence: a null text is refused even after ShuttingDown, and
// after ShuttingDown even a query must answer Success. Only then does the kind of message count.
void FuzzedSession::checkAnswer(const CommandArgs& block, const test::HostAnswer& answer,
                                bool launched) {
    require(!answer.isNull, "processMessage answered null");
    // Returns before block.message is read, as a string cannot be built from a null pointer. A
    // refused ShuttingDown block therefore leaves shuttingDown unset as well.
    if (!allTextsGiven(block)) {
        require(answer.text == u"InvalidArguments", "a block with a null text was not refused");
        return;
    }
    const std::u16string message(block.message);
    if (shuttingDown) {
        require(answer.text == u"Success", "a message after ShuttingDown was not answered Success");
        return;
    }
    // Set after the test above, so the ShuttingDown message itself may answer Success or
    // Undefined, and the stricter rule starts with the next message.
    if (message == u"ShuttingDown") shuttingDown = true;
    if (!isOneOf(message, kQueryNames)) {
        require(answer.text == u"Success" || answer.text == u"Undefined",
                "a routed command got an answer other than Success or Undefined");
        return;
    }
    if (!initialized()) return;  // partly initialised: queries may answer anything constant
    const std::u16string expected = untilNul(expectedQueryAnswer(message, launched, answers));
    require(answer.text == expected, "a query answer differs from what the library said");
}

// Delivers one message through the double and ignores what deliver returns, because an arbitrary
// message has no single right result. What it causes is judged by the session checks and by the
// absence of a crash.
void FuzzedSession::deliverFuzzedMessage(FuzzedDataProvider& data) {
    if (data.ConsumeIntegralInRange<int>(0, 31) == 0) {
        const int32_t result = kestrel().deliverNull();
        require(result == 1 || result == KESTREL_DOUBLE_NOT_DELIVERED, "a null record was handled");
        return;
    }
    const std::u16string name = pickWide(data, kKestrelNames, 64);
    // The name is drawn even when it is then withheld, which happens in about one delivery of 32.
    const bool nameGiven = data.ConsumeIntegralInRange<int>(0, 31) != 0;
    std::optional<std::u16string> payload;
    if (data.ConsumeIntegralInRange<int>(0, 7) != 0)
        payload = pickWide(data, kKestrelPayloads, 256);
    const std::optional<std::string> peerID = pickUtf8(data, kPeerIDs);
    const std::optional<std::string> peerVersion = pickUtf8(data, kPeerVersions);
    const uint8_t skip = data.ConsumeIntegral<uint8_t>();
    // Texts go out as C strings, so a NUL inside a fuzzed one ends it early. The locals own the
    // storage and outlive the call.
    kestrel().deliver(nameGiven ? name.c_str() : nullptr, payload ? payload->c_str() : nullptr,
                      peerID ? peerID->c_str() : nullptr,
                      peerVersion ? peerVersion->c_str() : nullptr, skip);
}

// Sets finished first, so the destructor does not finalize a second time when a target has called
// this itself.
void FuzzedSession::finish() {
    finished = true;
    trellis.finalize();
    // Uses a prefixed name and the type a.one, which a host applet may have registered for, so the
    // late callback resembles a message that could have been routed before finalize.
    const int32_t late =
        kestrel().deliverAfterClose(u"kestrel.SuiteMessage.a.one", u"<a/>", "vtsc.peer", "2.0", 0);
    require(late == 1 || late == KESTREL_DOUBLE_NOT_DELIVERED,
            "a callback after finalize was handled");
    // Undefined is required even if the session was shutting down, where a complete block had to
    // answer Success until finalize.
    require(trellis.processMessage(test::HostCommand{}).text == u"Undefined",
            "processMessage after finalize did not answer Undefined");
}

void FuzzedSession::checkSession() {
    // sendToHost notices a missing release only at the next send; this catches one missing for the
    // last answer of the session.
    require(leanHost.awaiting == nullptr, "an answer with a release function was never released");
    for (const test::KestrelCall& call : kestrel().callsOf(KESTREL_DOUBLE_SEND_MESSAGE)) {
        require(call.messageGiven && call.messageName.has_value(), "sendMessage without a name");
        // The search is limited to position 0, so this is a starts-with test. The check before it
        // ensures that there is a name to look at.
        require(call.messageName->rfind(kSuitePrefix, 0) == 0,
                "a message went out without the suite prefix");
    }
}

// Refers to the live record: further sends may move its elements, and the end of the session
// empties it. A target must read it while its FuzzedSession exists.
const std::vector<test::HostCommand>& sentToHost() { return leanHost.sent; }
const std::vector<std::u16string>& loggedTexts() { return leanHost.logTexts; }

}  // namespace trellis::fuzz
