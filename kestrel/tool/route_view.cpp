// The route tables of a Trellis instance: asking, printing, explaining.
#include "kestrel/tool/route_view.h"

#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "kestrel/bus_handles.h"
#include "kestrel/bus_names.h"
#include "kestrel/tool/bus_traffic.h"
#include "kestrel/tool/call_batch.h"
#include "kestrel/tool/json_text.h"
#include "kestrel/tool/output_text.h"
#include "kestrel/tool/tool_options.h"

namespace kestrel {
namespace {

// Fetches the route table of a Trellis instance, prints it, and predicts from it what would happen
// to a message. queryRoutes() finds the owner of an application's name, checks its user, asks for
// role and routes in one batch, and sorts the outcome into a RouteQuery status. routeTable() and
// routesJson() render the routes under the same type filter. explainRoute() sends nothing itself:
// it takes finished queries for the target and, optionally, the service, and walks through the
// routing rules in order, collecting a summary, reasons and an exit status.
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";
constexpr const char* kNotSupported = "org.freedesktop.DBus.Error.NotSupported";
// These three errors alone don't tell an application from a Trellis instance that lacks the routes
// call; queryRoutes() decides with the IsRouter property.
constexpr const char* kUnknownMethod = "org.freedesktop.DBus.Error.UnknownMethod";
constexpr const char* kUnknownObject = "org.freedesktop.DBus.Error.UnknownObject";
constexpr const char* kUnknownInterface = "org.freedesktop.DBus.Error.UnknownInterface";

// The names and types Trellis treats itself when an external application
// sends them.
constexpr const char* kSuitePrefix = "kestrel.SuiteMessage.";
// Used in two ways: explainRoute() looks for it anywhere in a requested name, and
// explainDelivery() puts it into the name of a message handed on to the service.
constexpr const char* kForwardMarker = "ForwardMessageToService+";
constexpr const char* kRegisterType = "VTSC.Pergola.RegisterMsg";
constexpr const char* kUnregisterType = "VTSC.Pergola.UnRegisterMsg";
constexpr const char* kRefreshType = "vtsc.RefreshEndpoints";
constexpr const char* kFeatureRequestType = "vtsc.vlxproduct.featureCapabilityRequest";
constexpr const char* kFeatureResponseType = "vlxproduct.app.featureCapabilityResponse";
constexpr const char* kAppletMessageType = "vtsc.core.AppletMessage";
constexpr const char* kStartedUpType = "any.tarn.app.StartedUp";

// ApplicationID, IsService and IsRouter from a GetAll reply; what is
// missing or of another type keeps its value.
void readRole(sd_bus_message* reply, InstanceRoutes& routes) {
    // Returns nothing because the role is optional: after a bad reply the routes can still be
    // used, with the values set so far.
    if (reply == nullptr || sd_bus_message_is_method_error(reply, nullptr) > 0) return;
    if (sd_bus_message_enter_container(reply, 'a', "{sv}") <= 0) return;
    while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(reply, "s", &name) < 0) return;
        const bool id = std::strcmp(name, "ApplicationID") == 0;
        const bool service = std::strcmp(name, "IsService") == 0;
        const bool router = std::strcmp(name, "IsRouter") == 0;
        // The type is checked on entering the variant, so an ApplicationID that isn't a string
        // ends in the skip branch and the caller's preset id stays.
        if (id && sd_bus_message_enter_container(reply, 'v', "s") > 0) {
            const char* text = nullptr;
            if (sd_bus_message_read(reply, "s", &text) < 0) return;
            routes.applicationID = text;
            sd_bus_message_exit_container(reply);
        } else if ((service || router) && sd_bus_message_enter_container(reply, 'v', "b") > 0) {
            int flag = 0;
            if (sd_bus_message_read(reply, "b", &flag) < 0) return;
            (service ? routes.isService : routes.isRouter) = flag != 0;
            sd_bus_message_exit_container(reply);
        } else if (sd_bus_message_skip(reply, "v") < 0) {
            return;
        }
        // Without leaving the entry, the loop condition couldn't enter the next one.
        if (sd_bus_message_exit_container(reply) < 0) return;
    }
}

RouteQuery failed(RouteQueryStatus status, std::string detail) {
    // The routes of a failed query stay at their defaults, so the status must be checked before
    // they are used.
    RouteQuery query;
    query.status = status;
    query.detail = std::move(detail);
    return query;
}

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string describeApplet(const HostAppletRoute& applet) {
    return "host applet " + shownText(applet.targetID) + " version " +
           shownText(applet.targetVersion) + " instance " + shownText(applet.targetInstance) +
           (applet.mainThread ? ", on the host's main thread" : "");
}

std::string describeApplication(const ApplicationRoute& application) {
    return "external application " + shownText(application.appID) + " version " +
           shownText(application.appVersion);
}

const RoutedType* routesOf(const InstanceRoutes& routes, const std::string& type) {
    // Returns the first entry of that exact type, or null. The pointer refers into routes and is
    // valid only as long as that list is unchanged.
    for (const RoutedType& entry : routes.types) {
        if (entry.messageType == type) return &entry;
    }
    return nullptr;
}

// "2 host applets and 1 external application"
std::string receiversText(const RoutedType& entry) {
    std::vector<std::string> parts;
    if (!entry.hostApplets.empty())
        parts.push_back(plural(entry.hostApplets.size(), "host applet", "host applets"));
    if (!entry.applications.empty()) {
        parts.push_back(
            plural(entry.applications.size(), "external application", "external applications"));
    }
    // At least one of the two lists must be non-empty, or parts[0] doesn't exist;
    // explainDelivery() checks this before it calls.
    return parts.size() == 2 ? parts[0] + " and " + parts[1] : parts[0];
}

// Whether the answer of `appID` can be reasoned about further; else why not
// in *why, with the exit status that follows in `out`.
bool usable(const RouteQuery& query, const std::string& appID, Explanation& out, std::string* why) {
    // On true, neither *why nor out is touched. On false, both the reason and an exit status are
    // set, and callers may still replace the status.
    switch (query.status) {
        case RouteQueryStatus::Answered: return true;
        case RouteQueryStatus::NotRunning:
            *why = "nobody runs as " + shownText(appID) + ": the message is not sent (result 2)";
            out.status = kExitNoAnswer;
            return false;
        case RouteQueryStatus::OtherUser:
            *why = shownText(appID) +
                   " runs as another user: the messaging library sends only to its own user "
                   "(result 2)";
            out.status = kExitNoAnswer;
            return false;
        // The chain of reasoning ends here, yet the status is yes, because the application itself
        // receives the message.
        case RouteQueryStatus::NotSupported:
            *why = shownText(appID) +
                   " is an application, not a Trellis instance: its own callback receives the "
                   "message, and nothing routes it further";
            out.status = kExitYes;
            return false;
        // Both leave the outcome open, so the query's detail is passed on and the status says that
        // there was no answer, not that the message is dropped.
        case RouteQueryStatus::AccessDenied:
        case RouteQueryStatus::NoAnswer:
            *why = "cannot ask " + shownText(appID) + " for its routes: " + query.detail;
            out.status = kExitNoAnswer;
            return false;
    }
    return false;
}

// General delivery at an instance that answered: its receivers, or the
// hand-on to the service, or nothing. `handedOn`: the message came from
// another instance and is never handed on again.
void explainDelivery(const ExplainRequest& request, const std::string& type,
                     const std::string& name, const RouteQuery& at, const std::string& atID,
                     bool handedOn, const std::optional<RouteQuery>& service, Explanation& out) {
    const InstanceRoutes& routes = at.routes;
    // Adds a reason only and doesn't return: the type still goes through the receiver rules below.
    if (type == kStartedUpType) {
        out.reasons.push_back(shownText(atID) + " notes " + shownText(request.senderAppID) +
                              " version " + shownText(request.senderVersion) +
                              " as started up (its host's later commands to it carry that "
                              "version), then delivers it as any other type");
    }
    const RoutedType* entry = routesOf(routes, type);
    // A type that is listed with both lists empty counts as one that nobody registered for.
    if (entry != nullptr && (!entry->hostApplets.empty() || !entry->applications.empty())) {
        for (const HostAppletRoute& applet : entry->hostApplets)
            out.reasons.push_back(describeApplet(applet) + ": registered for the type at " +
                                  shownText(atID));
        for (const ApplicationRoute& application : entry->applications)
            out.reasons.push_back(describeApplication(application) +
                                  ": registered for the type at " + shownText(atID));
        // Local receivers end the route, so the service's own receivers of the type don't get the
        // message. The reason is left out where no hand-on was possible anyway: at the service, or
        // for a message already handed on.
        if (!routes.isService && !handedOn)
            out.reasons.push_back("not handed on to the service: receivers at " + shownText(atID) +
                                  " took it");
        // The summary is extended, not replaced. After a hand-on it reads, for example, "T sent to
        // A: handed on to the service S, delivered there to 1 host applet".
        out.summary +=
            (handedOn ? ", delivered there to " : "delivered to ") + receiversText(*entry);
        out.status = kExitYes;
        return;
    }
    // Without receivers, the route ends at the service and at any instance that got the message by
    // a hand-on; the rules below are for the first instance only.
    if (routes.isService || handedOn) {
        out.reasons.push_back("nobody registered for the type at " + shownText(atID) +
                              (routes.isService ? ", the service" : "") +
                              (handedOn ? ", which never hands on a message handed to it" : "") +
                              ": it is dropped (result 0)");
        out.summary += handedOn ? ", dropped there: nobody registered for it"
                                : "dropped: nobody registered for it";
        out.status = kExitNo;
        return;
    }
    // These two sender ids matter only at this point: with a registered receiver, their messages
    // have already been delivered above.
    if (request.senderAppID == "ZHUB" || request.senderAppID == "INVALID") {
        out.reasons.push_back("nobody registered for the type at " + shownText(atID) +
                              ", and a message from " + request.senderAppID +
                              " is never handed on to the service: it is dropped (result 0)");
        out.summary += "dropped: nobody registered for it";
        out.status = kExitNo;
        return;
    }
    // The name passed in still has its prefix, so the prefix appears twice: type "x.Y" is handed
    // on as "kestrel.SuiteMessage.ForwardMessageToService+kestrel.SuiteMessage.x.Y".
    out.reasons.push_back("nobody registered for the type at " + shownText(atID) +
                          ", which is not the service: it hands the message on to the service " +
                          shownText(request.serviceAppID) + " as " +
                          shownText(std::string(kSuitePrefix) + kForwardMarker + name) +
                          ", which delivers it with this tool as the sender");
    out.summary += "handed on to the service " + shownText(request.serviceAppID);
    // The caller supplied no query for the service. The hand-on itself is certain, so the status
    // is yes, with the gap named in the reasons.
    if (!service) {
        out.reasons.push_back("the service's routes are unknown");
        out.status = kExitYes;
        return;
    }
    std::string why;
    // For a service that can't show its routes, the status that usable() sets stays; only an
    // absent one or one of another user is turned into a definite no below.
    if (!usable(*service, request.serviceAppID, out, &why)) {
        out.reasons.push_back(why);
        // A hand-on that nobody receives is lost; one the service cannot show is not.
        if (service->status == RouteQueryStatus::NotRunning ||
            service->status == RouteQueryStatus::OtherUser) {
            out.summary += ", which is not there: the message is lost";
            out.status = kExitNo;
        }
        return;
    }
    // Applies the same rules once more with the service as the place of delivery. handedOn is true
    // and no further service is given, so the recursion ends after this one step.
    explainDelivery(request, type, name, *service, request.serviceAppID, true, std::nullopt, out);
}

}  // namespace

bool readRoutes(sd_bus_message* reply, RouteListing& types) {
    if (reply == nullptr || sd_bus_message_is_method_error(reply, nullptr) > 0) return false;
    // Reading starts from the beginning of the message, even if something has already read part of
    // it.
    if (sd_bus_message_rewind(reply, 1) < 0) return false;
    // Filled separately and moved to the caller at the end, so a reply that breaks off halfway
    // leaves types unchanged.
    RouteListing read;
    if (sd_bus_message_enter_container(reply, 'a', "(sa(sssb)a(ss))") <= 0) return false;
    for (;;) {
        // One structure for each message type: its name, the host applets as (id, version,
        // instance, main thread) and the applications as (id, version). Zero means the end of the
        // array, a negative value a reply of another shape.
        const int r = sd_bus_message_enter_container(reply, 'r', "sa(sssb)a(ss)");
        if (r < 0) return false;
        if (r == 0) break;
        RoutedType entry;
        const char* type = nullptr;
        if (sd_bus_message_read(reply, "s", &type) < 0) return false;
        entry.messageType = type;
        if (sd_bus_message_enter_container(reply, 'a', "(sssb)") <= 0) return false;
        // Reads applets until the array is exhausted; an empty array ends at the first pass and is
        // valid.
        for (;;) {
            const char* id = nullptr;
            const char* version = nullptr;
            const char* instance = nullptr;
            // sd-bus writes a D-Bus boolean into an int, so a bool here would be overrun.
            int mainThread = 0;
            const int got =
                sd_bus_message_read(reply, "(sssb)", &id, &version, &instance, &mainThread);
            if (got < 0) return false;
            if (got == 0) break;
            entry.hostApplets.push_back({id, version, instance, mainThread != 0});
        }
        if (sd_bus_message_exit_container(reply) < 0) return false;
        if (sd_bus_message_enter_container(reply, 'a', "(ss)") <= 0) return false;
        for (;;) {
            const char* id = nullptr;
            const char* version = nullptr;
            const int got = sd_bus_message_read(reply, "(ss)", &id, &version);
            if (got < 0) return false;
            if (got == 0) break;
            entry.applications.push_back({id, version});
        }
        // Two exits follow each other: this one leaves the array of applications, the next the
        // structure of the type.
        if (sd_bus_message_exit_container(reply) < 0) return false;
        if (sd_bus_message_exit_container(reply) < 0) return false;
        read.push_back(std::move(entry));
    }
    if (sd_bus_message_exit_container(reply) < 0) return false;
    types = std::move(read);
    return true;
}

RouteQuery queryRoutes(const std::string& appID, uint64_t timeoutUsec) {
    // An id that can't form a bus name can't be owned by anyone, so this is answered without
    // connecting to the bus.
    const auto name = busNameForApp(appID);
    if (!name) return failed(RouteQueryStatus::NotRunning, "the id cannot be a bus name");
    int result = 0;
    BusPtr bus = openSessionBus(&result);
    if (!bus) {
        return failed(RouteQueryStatus::NoAnswer,
                      "cannot connect to the session bus: " + std::string(std::strerror(-result)));
    }
    // The calls below go to this owner and not to the well-known name, so the process whose user
    // is checked is also the one that answers, even if the name changes hands meanwhile.
    const auto owner = nameOwner(bus.get(), *name);
    if (!owner) return failed(RouteQueryStatus::NotRunning, "nobody owns " + *name);
    const auto user = connectionUser(bus.get(), *owner);
    // An owner was found but its user wasn't, which is treated as if the owner had gone.
    if (!user) return failed(RouteQueryStatus::NotRunning, "nobody owns " + *name);
    // Checked before anything is asked, so a participant of another user gets no calls from here.
    if (*user != geteuid()) {
        return failed(RouteQueryStatus::OtherUser,
                      "the owner of " + *name + " runs as another user");
    }

    // The time-out goes to the batch alone, where both calls share it; connecting and the two
    // lookups above aren't counted in it.
    CallBatch batch(bus.get(), timeoutUsec);
    const std::size_t role =
        batch.call(*owner, kObjectPath, kPropertiesInterface, "GetAll", kInterface);
    const std::size_t table = batch.call(*owner, kObjectPath, kInterface, kRoutesMember);
    batch.wait();

    RouteQuery query;
    // Preset with the requested id, which remains when the properties don't supply one.
    query.routes.applicationID = appID;
    // Must come before the table's error is judged, since isRouter decides below what an unknown
    // method means.
    readRole(batch.reply(role), query.routes);
    const std::string error = batch.errorName(table);
    if (error.empty()) {
        // A reply without an error can still have the wrong shape; that counts as no answer, not
        // as an empty table.
        if (!readRoutes(batch.reply(table), query.routes.types))
            return failed(RouteQueryStatus::NoAnswer, "its answer is not a route table");
        query.status = RouteQueryStatus::Answered;
        return query;
    }
    const std::string why = error + ": " + batch.errorMessage(table);
    const bool unknown =
        error == kUnknownMethod || error == kUnknownObject || error == kUnknownInterface;
    // With isRouter false, an unknown method marks a plain application. With isRouter true, it is
    // a Trellis instance that can't show its routes, and the status becomes NoAnswer.
    if (error == kNotSupported || (unknown && !query.routes.isRouter)) {
        query.status = RouteQueryStatus::NotSupported;
        query.detail = why;
        return query;
    }
    query.status =
        error == kAccessDenied ? RouteQueryStatus::AccessDenied : RouteQueryStatus::NoAnswer;
    query.detail = why;
    return query;
}

bool typeSelected(const std::string& pattern, const std::string& type) {
    // Equality is tested before the glob so that a type with special characters selects itself: as
    // a glob, "a[1]" matches "a1" but not "a[1]". With flags 0, "*" also spans dots and slashes.
    return pattern.empty() || pattern == type || fnmatch(pattern.c_str(), type.c_str(), 0) == 0;
}

std::vector<std::string> routeTable(const InstanceRoutes& routes, const std::string& pattern) {
    std::vector<std::vector<std::string>> rows{
        {"TYPE", "RECEIVER", "ID", "VERSION", "INSTANCE", "MAIN THREAD"}};
    // Each receiver gets its own row with the type repeated, so a type without receivers has no
    // row here, whereas routesJson() lists it with two empty arrays.
    for (const RoutedType& entry : routes.types) {
        if (!typeSelected(pattern, entry.messageType)) continue;
        for (const HostAppletRoute& applet : entry.hostApplets) {
            rows.push_back({shownText(entry.messageType), "applet", shownText(applet.targetID),
                            shownText(applet.targetVersion), shownText(applet.targetInstance),
                            applet.mainThread ? "yes" : "no"});
        }
        // Applications have no instance or main-thread value; the dashes keep each row at six
        // cells, which the width pass relies on.
        for (const ApplicationRoute& application : entry.applications) {
            rows.push_back({shownText(entry.messageType), "application",
                            shownText(application.appID), shownText(application.appVersion), "-",
                            "-"});
        }
    }
    // Sized from the heading row, which is present even when the pattern selects nothing.
    std::vector<std::size_t> widths(rows[0].size(), 0);
    for (const auto& row : rows) {
        for (std::size_t column = 0; column < row.size(); ++column)
            widths[column] = std::max(widths[column], displayWidth(row[column]));
    }
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t column = 0; column + 1 < row.size(); ++column) {
            // The width is the largest in its column, so the subtraction can't go below zero and
            // at least two blanks follow each cell.
            line += row[column] + std::string(widths[column] + 2 - displayWidth(row[column]), ' ');
        }
        lines.push_back(line + row.back());
    }
    return lines;
}

std::string routesJson(const InstanceRoutes& routes, const std::string& pattern) {
    return jsonObject([&](JsonText& json) {
        json.field("applicationID", routes.applicationID)
            .field("isService", routes.isService)
            .field("isRouter", routes.isRouter)
            .key("routes")
            .beginArray();
        for (const RoutedType& entry : routes.types) {
            if (!typeSelected(pattern, entry.messageType)) continue;
            // Leaves the object and its "applets" array open; the lines after each inner loop
            // close them in reverse order.
            json.beginObject().field("type", entry.messageType).key("applets").beginArray();
            for (const HostAppletRoute& applet : entry.hostApplets) {
                json.beginObject()
                    .field("targetID", applet.targetID)
                    .field("targetVersion", applet.targetVersion)
                    .field("targetInstance", applet.targetInstance)
                    .field("mainThread", applet.mainThread)
                    .endObject();
            }
            json.endArray().key("applications").beginArray();
            for (const ApplicationRoute& application : entry.applications) {
                json.beginObject()
                    .field("appID", application.appID)
                    .field("appVersion", application.appVersion)
                    .endObject();
            }
            json.endArray().endObject();
        }
        json.endArray();
    });
}

std::vector<std::string> Explanation::lines() const {
    // The summary is the first line, and the reasons follow in the order in which the rules were
    // applied, each indented by two blanks.
    std::vector<std::string> all{summary};
    for (const std::string& reason : reasons) all.push_back("  " + reason);
    return all;
}

Explanation explainRoute(const ExplainRequest& request, const RouteQuery& target,
                         const std::optional<RouteQuery>& service) {
    Explanation out;
    // The rules work on the full name, as it would be sent; request.type is what the user gave,
    // without the prefix.
    const std::string name = kSuitePrefix + request.type;
    out.summary = shownText(request.type) + " sent to " + shownText(request.targetAppID) + ": ";

    // The messaging library itself sends such a name to the service, as a
    // Forward, which the service takes only from a Trellis instance.
    if (name.find(kForwardMarker) != std::string::npos) {
        out.reasons.push_back("the name " + shownText(name) + " carries " + kForwardMarker +
                              ": the messaging library sends it to the service " +
                              shownText(request.serviceAppID) + " as a Forward, not to " +
                              shownText(request.targetAppID));
        out.reasons.push_back(
            "the service takes a Forward only from a Trellis instance, which this tool is not");
        out.summary += "refused by the service";
        out.status = kExitNo;
        return out;
    }
    std::string why;
    if (!usable(target, request.targetAppID, out, &why)) {
        out.reasons.push_back(why);
        // usable() has already set the exit status; this only words it. A target that is an
        // application counts as a receipt, a missing one or one of another user as not sent, and
        // the remaining states stay unknown.
        out.summary += target.status == RouteQueryStatus::NotSupported ? "received by it"
                       : target.status == RouteQueryStatus::NotRunning ||
                               target.status == RouteQueryStatus::OtherUser
                           ? "not sent"
                           : "unknown";
        return out;
    }
    const InstanceRoutes& routes = target.routes;
    // The comparisons below use this type, taken from the full name, and not request.type.
    const std::string type = messageTypeOf(name);
    const std::string role =
        routes.isService ? "the service" : "a Trellis instance, not the service";
    out.reasons.push_back(shownText(request.targetAppID) + " is " + role + "; the type is " +
                          shownText(type) + ", the name " + shownText(name) +
                          " without its prefix " + kSuitePrefix);

    // The types that Trellis takes itself are tested before the route table is consulted, so
    // receivers registered for one of them don't change the explanation.
    if (type == kRegisterType || type == kUnregisterType) {
        const bool add = type == kRegisterType;
        const std::string effect = std::string(add ? "registers " : "unregisters ") +
                                   shownText(request.senderAppID) + " version " +
                                   shownText(request.senderVersion) +
                                   " for each type that the payload's <msgTypes> lists";
        // Only the service carries out a registration; another instance passes it on.
        if (routes.isService) {
            out.reasons.push_back("a registration request: the service " + effect);
            out.summary +=
                add ? "taken by Trellis: a registration" : "taken by Trellis: an unregistration";
            out.status = kExitYes;
            return out;
        }
        out.reasons.push_back(
            "a registration request at an instance that is not the service: it "
            "hands it on unchanged to the service " +
            shownText(request.serviceAppID) + ", which " + effect);
        out.summary += "handed on to the service " + shownText(request.serviceAppID);
        // Yes is the starting point, also when the service's state is unknown or it wasn't
        // queried; only a service known to be unreachable turns it into no.
        out.status = kExitYes;
        if (service && (service->status == RouteQueryStatus::NotRunning ||
                        service->status == RouteQueryStatus::OtherUser)) {
            std::string serviceWhy;
            // usable() is called here for its text alone. It would set the status for no answer,
            // but a lost request is a definite no, so its result goes into a throwaway object.
            Explanation ignored;
            usable(*service, request.serviceAppID, ignored, &serviceWhy);
            out.reasons.push_back(serviceWhy);
            out.summary += ", which is not there: the request is lost";
            out.status = kExitNo;
        }
        return out;
    }
    // Ends at the target whether or not it is the service; no hand-on is considered, as with the
    // two types after it.
    if (type == kRefreshType) {
        out.reasons.push_back(
            "an endpoint refresh: Trellis takes it and does nothing more (result 0)");
        out.summary += "taken by Trellis: an endpoint refresh";
        out.status = kExitYes;
        return out;
    }
    // The answer is a message of its own, with the response type under the same prefix, and goes
    // back to the sender's id.
    if (type == kFeatureRequestType) {
        out.reasons.push_back(std::string("a feature-capability request: Trellis answers it "
                                          "itself with ") +
                              kSuitePrefix + kFeatureResponseType + " to " +
                              shownText(request.senderAppID) +
                              "; only missingfontwf (in any case) is answered with success");
        out.summary += "answered by Trellis: a feature-capability request";
        out.status = kExitYes;
        return out;
    }
    // The status is yes for reaching the host; which applet gets the command depends on the
    // payload, which isn't part of the request.
    if (type == kAppletMessageType) {
        out.reasons.push_back(
            "an applet message: its payload is a command document that Trellis hands to its "
            "host; the command's own target fields decide where the host delivers it");
        out.summary += "handed to the host of " + shownText(request.targetAppID);
        out.status = kExitYes;
        return out;
    }
    out.reasons.push_back(
        "not a type that Trellis takes itself (registration, endpoint refresh, "
        "feature-capability request, applet message): it goes to the "
        "receivers registered for it");
    // The message is at its first stop, so handedOn is false and a hand-on to the service is still
    // possible. The summary so far ends in ": ", which the call completes.
    explainDelivery(request, type, name, target, request.targetAppID, false, service, out);
    return out;
}

}  // namespace kestrel
