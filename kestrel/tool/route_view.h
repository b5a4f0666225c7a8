// `kestrel routes` and `kestrel explain`: the route tables of a Trellis
// instance as its Routes method answers them (com.veltrix.Kestrel1, out
// argument a(sa(sssb)a(ss)): per message type the host applets, then the
// external applications, each in the order the router delivers to them),
// printed as a table or JSON, and the reasoning of where a message of a type
// sent by this tool would go, by the routing rules for messages from
// external applications. Asking is in queryRoutes; everything else works on
// the parsed answer. One thread.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/route_listing.h"

namespace kestrel {

struct InstanceRoutes {
    std::string applicationID;
    bool isService = false;
    bool isRouter = false;
    RouteListing types;  // the Routes answer, in its order
};

enum class RouteQueryStatus {
    Answered,
    NotRunning,    // nobody owns the id's name
    OtherUser,     // its owner runs as another user: nothing is sent to it
    NotSupported,  // no route tables behind it: an application, not a Trellis instance
    AccessDenied,  // it refused to show them
    NoAnswer,      // no (usable) answer in time, or the bus failed
};

struct RouteQuery {
    RouteQueryStatus status = RouteQueryStatus::NoAnswer;
    InstanceRoutes routes;  // with Answered; the role also with NotSupported
    std::string detail;     // why, for the user, when not Answered
};

// How long a participant may take to answer its role and routes.
inline constexpr uint64_t kRoutesTimeoutUsec = 5'000'000;

// Asks the participant of `appID` on the session bus (its owner's unique
// name, so that role and routes come from one connection).
RouteQuery queryRoutes(const std::string& appID, uint64_t timeoutUsec = kRoutesTimeoutUsec);

// Reads a Routes reply's body into `types`; false (types untouched) when it
// does not have the signature a(sa(sssb)a(ss)).
bool readRoutes(sd_bus_message* reply, RouteListing& types);

// Whether `pattern` selects `type`: empty, equal, or an fnmatch(3) glob of it.
bool typeSelected(const std::string& pattern, const std::string& type);

// The table of the selected types: a heading, then one row per receiver
// (TYPE, RECEIVER "applet" or "application", ID, VERSION, INSTANCE, MAIN
// THREAD), applets before applications as the router delivers; texts as
// shownText() writes them. Only the heading when nothing is selected.
std::vector<std::string> routeTable(const InstanceRoutes& routes, const std::string& pattern);

// One JSON document: applicationID, isService, isRouter and "routes", an
// array of {type, applets: [{targetID, targetVersion, targetInstance,
// mainThread}], applications: [{appID, appVersion}]} of the selected types.
std::string routesJson(const InstanceRoutes& routes, const std::string& pattern);

// What `explain` is asked: this tool, as `senderAppID`/`senderVersion`,
// sends "kestrel.SuiteMessage." + `type` to `targetAppID`; `serviceAppID`
// is the service's id, as the messaging library's settings give it.
struct ExplainRequest {
    std::string type;
    std::string senderAppID;
    std::string senderVersion;
    std::string targetAppID;
    std::string serviceAppID;
};

// The answer: a first line that says where the message goes, then the rules
// that decide it, one a line; the exit status (kExitYes: something takes it,
// kExitNo: it is dropped or refused, kExitNoAnswer: the target could not be
// asked).
struct Explanation {
    int status = 0;
    std::string summary;
    std::vector<std::string> reasons;

    std::vector<std::string> lines() const;  // the summary, then the reasons indented
};

// `service` is the service's answer, needed when the target hands the
// message on (a target that is not the service and has no receivers for
// it); without it that part says the service's routes are unknown.
Explanation explainRoute(const ExplainRequest& request, const RouteQuery& target,
                         const std::optional<RouteQuery>& service);

}  // namespace kestrel
