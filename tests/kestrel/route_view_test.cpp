// `kestrel routes` and `explain` on parsed answers: the table and JSON of a
// route table, and where a message of each kind of type would go and why,
// by the routing rules for messages from external applications.
#include "kestrel/tool/route_view.h"

#include <gtest/gtest.h>

#include "kestrel/tool/tool_options.h"

namespace kestrel {
namespace {

constexpr const char* kService = "vtsc.trellis.service";
constexpr const char* kSecond = "vtsc.trellis.second";

// A successful query with the given table. isRouter is fixed to true, so both JSON expectations
// show it as true whatever the caller passes.
RouteQuery answered(const char* id, bool isService, RouteListing types) {
    RouteQuery query;
    query.status = RouteQueryStatus::Answered;
    query.routes.applicationID = id;
    query.routes.isService = isService;
    query.routes.isRouter = true;
    query.routes.types = std::move(types);
    return query;
}

// t.app has an application only, t.both has two applets and an application, and the last type has
// a space in its name and an escape byte in its applet's ID, to force quoting. The empty version
// and instance of pen.applet test that empty texts stay visible.
RouteQuery serviceRoutes() {
    return answered(kService, true,
                    {{"t.app", {}, {{"vtsc.demo.viewer", "2"}}},
                     {"t.both",
                      {{"notes.applet", "1.0", "i1", true}, {"pen.applet", "", "", false}},
                      {{"vtsc.demo.pen", "1.5"}}},
                     {"t.odd type", {{"x\x1B", "1", "i", false}}, {}}});
}

RouteQuery secondRoutes() { return answered(kSecond, false, {{"t.local", {}, {{"vtsc.c", "1"}}}}); }

RouteQuery failedQuery(RouteQueryStatus status) {
    RouteQuery query;
    query.status = status;
    query.detail = "org.freedesktop.DBus.Error.AccessDenied: not you";
    return query;
}

TEST(RouteViewTest, TheTableHasARowPerReceiverInDeliveryOrder) {
    const InstanceRoutes routes = serviceRoutes().routes;
    // An empty pattern selects every type. Widths are measured after quoting: "t.odd type" with
    // its quotes is 12 wide, so the next column starts at offset 14. A dash marks a column that an
    // application does not have, while two quotes mark an applet's empty text. Within a type,
    // applets come before applications.
    EXPECT_EQ(routeTable(routes, ""),
              (std::vector<std::string>{
                  "TYPE          RECEIVER     ID                VERSION  INSTANCE  MAIN THREAD",
                  "t.app         application  vtsc.demo.viewer  2        -         -",
                  "t.both        applet       notes.applet      1.0      i1        yes",
                  "t.both        applet       pen.applet        \"\"       \"\"        no",
                  "t.both        application  vtsc.demo.pen     1.5      -         -",
                  "\"t.odd type\"  applet       \"x\\x1B\"           1        i         no",
              }));
    // The heading counts as a line: one receiver of t.app makes two, and the three receivers of
    // t.both make four.
    EXPECT_EQ(routeTable(routes, "t.app").size(), 2u);
    EXPECT_EQ(routeTable(routes, "t.b*").size(), 4u);
    // With no row selected the heading remains, and its columns shrink to the width of their
    // titles.
    EXPECT_EQ(routeTable(routes, "nothing"),
              (std::vector<std::string>{"TYPE  RECEIVER  ID  VERSION  INSTANCE  MAIN THREAD"}));
    EXPECT_TRUE(typeSelected("", "x"));
    EXPECT_TRUE(typeSelected("t.[ab]*", "t.both"));
    // The pattern must match the whole type, so a shared beginning is not enough.
    EXPECT_FALSE(typeSelected("t.app", "t.apps"));
}

TEST(RouteViewTest, TheJsonDocumentNamesTheFieldsAsTheMethodDoes) {
    // The pattern leaves out t.app and the type with the space. An empty version or instance is
    // written as an empty string, not omitted or null.
    EXPECT_EQ(routesJson(serviceRoutes().routes, "t.b*"),
              "{\"applicationID\":\"vtsc.trellis.service\",\"isService\":true,\"isRouter\":true,"
              "\"routes\":[{\"type\":\"t.both\",\"applets\":["
              "{\"targetID\":\"notes.applet\",\"targetVersion\":\"1.0\",\"targetInstance\":\"i1\","
              "\"mainThread\":true},"
              "{\"targetID\":\"pen.applet\",\"targetVersion\":\"\",\"targetInstance\":\"\","
              "\"mainThread\":false}],"
              "\"applications\":[{\"appID\":\"vtsc.demo.pen\",\"appVersion\":\"1.5\"}]}]}");
    // The pattern filters out t.local, yet the document still names the instance and keeps routes
    // as an empty array.
    EXPECT_EQ(routesJson(secondRoutes().routes, "none"),
              "{\"applicationID\":\"vtsc.trellis.second\",\"isService\":false,\"isRouter\":true,"
              "\"routes\":[]}");
}

TEST(RouteViewTest, ExplainFollowsTheRulesForMessagesFromExternalApplications) {
    // Named so that they outlive the table, whose rows hold the target by reference.
    const RouteQuery service = serviceRoutes();
    const RouteQuery second = secondRoutes();
    const RouteQuery gone = failedQuery(RouteQueryStatus::NotRunning);
    // For t.app sent to the second instance, its table holds only t.local, so the message goes on
    // to the service, where one application is registered: kExitYes. With the sender ZHUB or
    // INVALID nothing is handed on, and t.none is dropped at the second instance even though the
    // service answered.
    const struct {
        const char* type;
        const char* sender;
        // A reference member: the failedQuery temporaries in the last rows bind to it and live as
        // long as the array, by the rules of brace initialisation.
        const RouteQuery& target;
        // Empty when the target is the service itself or gave no routes, since then no second hop
        // is explained.
        std::optional<RouteQuery> serviceAnswer;
        // kExitYes means that something receives or takes the message, kExitNo that it is dropped,
        // lost or refused, kExitNoAnswer that it is not sent or its fate is unknown.
        int status;
        const char* summary;
        const char* reason;  // one of the reasons holds this
    } cases[] = {
        {"t.both", "vtsc.kestrel.tool", service, std::nullopt, kExitYes,
         "t.both sent to vtsc.trellis.service: delivered to 2 host applets and 1 external "
         "application",
         "host applet notes.applet version 1.0 instance i1, on the host's main thread: "
         "registered for the type at vtsc.trellis.service"},
        {"t.none", "vtsc.kestrel.tool", service, std::nullopt, kExitNo,
         "t.none sent to vtsc.trellis.service: dropped: nobody registered for it",
         "nobody registered for the type at vtsc.trellis.service, the service: it is dropped "
         "(result 0)"},
        {"t.local", "vtsc.kestrel.tool", second, service, kExitYes,
         "t.local sent to vtsc.trellis.second: delivered to 1 external application",
         "not handed on to the service: receivers at vtsc.trellis.second took it"},
        {"t.app", "vtsc.kestrel.tool", second, service, kExitYes,
         "t.app sent to vtsc.trellis.second: handed on to the service vtsc.trellis.service, "
         "delivered there to 1 external application",
         "it hands the message on to the service vtsc.trellis.service as "
         "kestrel.SuiteMessage.ForwardMessageToService+kestrel.SuiteMessage.t.app"},
        {"t.none", "vtsc.kestrel.tool", second, service, kExitNo,
         "t.none sent to vtsc.trellis.second: handed on to the service vtsc.trellis.service, "
         "dropped there: nobody registered for it",
         "which never hands on a message handed to it"},
        {"t.none", "vtsc.kestrel.tool", second, gone, kExitNo,
         "t.none sent to vtsc.trellis.second: handed on to the service vtsc.trellis.service, "
         "which is not there: the message is lost",
         "nobody runs as vtsc.trellis.service"},
        {"t.none", "ZHUB", second, service, kExitNo,
         "t.none sent to vtsc.trellis.second: dropped: nobody registered for it",
         "a message from ZHUB is never handed on to the service"},
        {"t.none", "INVALID", second, service, kExitNo,
         "t.none sent to vtsc.trellis.second: dropped: nobody registered for it",
         "a message from INVALID is never handed on"},
        {"VTSC.Pergola.RegisterMsg", "vtsc.kestrel.tool", service, std::nullopt, kExitYes,
         "VTSC.Pergola.RegisterMsg sent to vtsc.trellis.service: taken by Trellis: a "
         "registration",
         "the service registers vtsc.kestrel.tool version 2.0 for each type that the payload's "
         "<msgTypes> lists"},
        {"VTSC.Pergola.UnRegisterMsg", "vtsc.kestrel.tool", second, service, kExitYes,
         "VTSC.Pergola.UnRegisterMsg sent to vtsc.trellis.second: handed on to the service "
         "vtsc.trellis.service",
         "which unregisters vtsc.kestrel.tool version 2.0"},
        {"VTSC.Pergola.RegisterMsg", "vtsc.kestrel.tool", second, gone, kExitNo,
         "VTSC.Pergola.RegisterMsg sent to vtsc.trellis.second: handed on to the service "
         "vtsc.trellis.service, which is not there: the request is lost",
         "nobody runs as vtsc.trellis.service"},
        {"vtsc.RefreshEndpoints", "vtsc.kestrel.tool", second, service, kExitYes,
         "vtsc.RefreshEndpoints sent to vtsc.trellis.second: taken by Trellis: an endpoint "
         "refresh",
         "Trellis takes it and does nothing more"},
        {"vtsc.refreshendpoints", "vtsc.kestrel.tool", service, std::nullopt, kExitNo,
         "vtsc.refreshendpoints sent to vtsc.trellis.service: dropped: nobody registered for it",
         "not a type that Trellis takes itself"},
        {"vtsc.vlxproduct.featureCapabilityRequest", "vtsc.kestrel.tool", second, service, kExitYes,
         "vtsc.vlxproduct.featureCapabilityRequest sent to vtsc.trellis.second: answered by "
         "Trellis: a feature-capability request",
         "with kestrel.SuiteMessage.vlxproduct.app.featureCapabilityResponse to "
         "vtsc.kestrel.tool"},
        {"vtsc.core.AppletMessage", "vtsc.kestrel.tool", second, service, kExitYes,
         "vtsc.core.AppletMessage sent to vtsc.trellis.second: handed to the host of "
         "vtsc.trellis.second",
         "the command's own target fields decide where the host delivers it"},
        {"any.tarn.app.StartedUp", "vtsc.kestrel.tool", service, std::nullopt, kExitNo,
         "any.tarn.app.StartedUp sent to vtsc.trellis.service: dropped: nobody registered for it",
         "notes vtsc.kestrel.tool version 2.0 as started up"},
        // The prefix is removed once, from the front only.
        {"kestrel.SuiteMessage.t.app", "vtsc.kestrel.tool", service, std::nullopt, kExitNo,
         "kestrel.SuiteMessage.t.app sent to vtsc.trellis.service: dropped: nobody registered "
         "for it",
         "the type is kestrel.SuiteMessage.t.app, the name "
         "kestrel.SuiteMessage.kestrel.SuiteMessage.t.app without its prefix"},
        {"ForwardMessageToService+t.app", "vtsc.kestrel.tool", second, service, kExitNo,
         "ForwardMessageToService+t.app sent to vtsc.trellis.second: refused by the service",
         "the service takes a Forward only from a Trellis instance"},
        {"t.app", "vtsc.kestrel.tool", gone, std::nullopt, kExitNoAnswer,
         "t.app sent to vtsc.trellis.second: not sent",
         "nobody runs as vtsc.trellis.second: the message is not sent (result 2)"},
        {"t.app", "vtsc.kestrel.tool", failedQuery(RouteQueryStatus::NotSupported), std::nullopt,
         kExitYes, "t.app sent to vtsc.trellis.second: received by it",
         "vtsc.trellis.second is an application, not a Trellis instance"},
        {"t.app", "vtsc.kestrel.tool", failedQuery(RouteQueryStatus::AccessDenied), std::nullopt,
         kExitNoAnswer, "t.app sent to vtsc.trellis.second: unknown",
         "cannot ask vtsc.trellis.second for its routes: org.freedesktop.DBus.Error.AccessDenied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.summary);
        ExplainRequest request;
        request.type = c.type;
        request.senderAppID = c.sender;
        request.senderVersion = "2.0";
        // A failed query holds no application ID, so those rows use the second instance's name,
        // which their summaries expect.
        request.targetAppID =
            c.target.status == RouteQueryStatus::Answered ? c.target.routes.applicationID : kSecond;
        // Needed apart from the answer: in the rows where the service is gone, its query holds no
        // name, but the summary still has to give it.
        request.serviceAppID = kService;
        const Explanation explanation = explainRoute(request, c.target, c.serviceAnswer);
        EXPECT_EQ(explanation.status, c.status);
        EXPECT_EQ(explanation.summary, c.summary);
        // The newline after each line keeps a reason from matching across two of them.
        std::string all;
        for (const std::string& line : explanation.lines()) all += line + "\n";
        EXPECT_NE(all.find(c.reason), std::string::npos) << all;
        // One line for the summary and one for each reason.
        EXPECT_EQ(explanation.lines().size(), explanation.reasons.size() + 1);
    }
}

}  // namespace
}  // namespace kestrel
