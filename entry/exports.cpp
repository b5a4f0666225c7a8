// The three functions the host calls: initialize, processMessage, finalize.
// This is the library's outer shell: it checks what the host passes, sets up
// logging, builds the applet and binds the messaging library at start-up,
// answers the application queries, and hands every other command to the
// router. Nothing thrown inside ever crosses these functions.
#include "trellis/trellis_host.h"

#include <string>

#include "entry/applet_core_interface.h"
#include "entry/command_record.h"
#include "ipc/application_queries.h"
#include "ipc/kestrel_wrapper_interface.h"
#include "logging/own_logging.h"
#include "routing/message_router.h"
#include "routing/trellis_applet.h"
#include "util/log_channel.h"
#include "util/own_module.h"

namespace {

using trellis::TrellisApplet;
constexpr int32_t Error = trellis::LogLevel::Error;
constexpr int32_t Trace = trellis::LogLevel::Trace;

constexpr const char16_t* kCategory = u"TrellisExternal";
constexpr const char16_t* kInvalidArguments = u"InvalidArguments";
constexpr const char16_t* kUndefined = u"Undefined";
constexpr const char16_t* kSuccess = u"Success";
constexpr const char16_t* kShuttingDown = u"ShuttingDown";

// The common way out of a failed start: the reason goes to the log and the host gets 1. The two
// null checks in initializeApplet run before the log function is taken, so their messages go to
// whatever the channel held until then.
int32_t failStartup(const char16_t* message) {
    trellis::hostLog(Error, kCategory, message);
    return 1;
}

// Without a host log function, records go to Trellis's own log file.
void takeLogFunction(const InitializationStructure& structure) {
    trellis::hostLog.set(structure.logCallback);
    if (structure.logCallback != nullptr) return;
    // Own logging is set up before the channel is pointed at it, so the first record already has a
    // logger behind it.
    brio::setUpOwnLogging();
    trellis::hostLog.set(&brio::fallbackHostLog);
    trellis::hostLog(Trace, kCategory, u"Logger initialized!");
}

int32_t initializeApplet(const char16_t* xmlData, InitializationStructure* structure) {
    if (structure == nullptr)
        return failStartup(u"InitializationStructureRef in initialize() is NULL!");
    if (xmlData == nullptr) return failStartup(u"xmlData in initialize() is NULL!");
    // Needs a non-null structure, and comes before the applet is built so that records from the
    // steps below reach the chosen function.
    takeLogFunction(*structure);

    TrellisApplet* applet = TrellisApplet::getInstance(std::u16string(xmlData));
    if (applet == nullptr) return failStartup(u"Could not get AppletCoreInterface instance!");
    applet->moduleHandle = trellis::ownModule();
    if (!applet->hostInterface) return failStartup(u"Could not get AppletCoreInterface instance!");
    // Must precede initializeInterface: once the messaging library is bound it may call back, and
    // by then the identity and the host's send entry have to be in place. The result is always
    // true, so it is not tested.
    applet->hostInterface->initWithHost(xmlData, structure);
    if (!applet->ipc) return failStartup(u"Could not get KestrelWrapperInterface instance!");
    // An unknown module is no failure here; start-up goes on with an empty folder.
    const std::u16string moduleFolder =
        applet->moduleHandle != nullptr ? applet->moduleHandle->folder : std::u16string();
    if (applet->ipc->initializeInterface(moduleFolder, applet->identity.applicationID,
                                         &TrellisApplet::onKestrelMessage,
                                         &TrellisApplet::writeRouteTables) != 0) {
        return failStartup(u"Could not successfully intialize kestrel interface!");
    }
    trellis::hostLog(Trace, kCategory, u"Applet initialized!");
    return 0;
}

const char16_t* routeToApplet(TrellisApplet& applet, trellis::CommandRecord& command) {
    // The host gets the same "Undefined" whether the applet lacks a part or the router returned
    // non-zero.
    if (!applet.hostInterface || !applet.router) return kUndefined;
    return applet.router->handleMsgFromCore(&command) == 0 ? kSuccess : kUndefined;
}

const char16_t* answerMessage(CommandArgs* args, HostReleaseFn* release) {
    // Cleared first, so the returns of constant texts below leave the host nothing to free.
    if (release != nullptr) *release = nullptr;
    // Comes before the log call and fromArgs, because the record below prints xmlData as a string.
    if (args == nullptr || !trellis::CommandRecord::hasRequiredTexts(*args))
        return kInvalidArguments;
    trellis::hostLog(Trace, kCategory, u"Message received from Core = %s", args->xmlData);

    TrellisApplet* applet = TrellisApplet::instance();
    if (applet == nullptr) return kUndefined;
    // After shutdown has been announced, commands are acknowledged without being read or routed.
    if (applet->shuttingDown) return kSuccess;

    // One record serves the query test and the router, which may change it.
    trellis::CommandRecord command = trellis::CommandRecord::fromArgs(*args);
    // Set after the test above, so the first "ShuttingDown" still reaches the query test and the
    // router, while a second one stops at that test.
    if (command.message == kShuttingDown) applet->shuttingDown = true;
    const char16_t* answer = nullptr;
    if (trellis::answerApplicationQuery(applet->ipc.get(), command.message, command.xmlData,
                                        applet->queryAnswers, release, answer)) {
        return answer;
    }
    return routeToApplet(*applet, command);
}

}  // namespace

extern "C" int32_t initialize(const char16_t* xmlData,
                              InitializationStructure* InitializationStructureRef) {
    try {
        return initializeApplet(xmlData, InitializationStructureRef);
    } catch (...) {
        return 1;
    }
}

extern "C" const char16_t* processMessage(CommandArgs* args, HostReleaseFn* release) {
    try {
        return answerMessage(args, release);
    } catch (...) {
        return kUndefined;
    }
}

extern "C" int32_t finalize(void) {
    try {
        // The log function outlives the applet, so the closing record can still be written after
        // destroy. An exception from destroy skips that record, and the host still gets 0.
        TrellisApplet::destroy();
        trellis::hostLog(Trace, kCategory, u"Applet finalized!");
    } catch (...) {
    }
    return 0;
}
