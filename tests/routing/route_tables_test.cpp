// RouteTables, the router's two route tables: their orders and uniqueness
// rule, the lookups and the sets they hand out, clearing, the dump that
// follows every change, the listing for the messaging library, and the
// started-up pair; then the same under real threads on both tables at once.
#include "routing/route_tables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/recording_log.h"
#include "tests/support/recording_route_sink.h"
#include "util/log_channel.h"

namespace trellis {

// GoogleTest finds this overload through the entry's own namespace, so it has to stay in trellis
// and outside the unnamed namespace. Without it, a failed comparison would not show the fields as
// readable text.
void PrintTo(const InternalRouteEntry& entry, std::ostream* out) {
    *out << "{" << test::printable(entry.targetID) << "/" << test::printable(entry.targetVersion)
         << "/" << test::printable(entry.targetInstance) << "/" << entry.mainThread << "}";
}

void PrintTo(const ExternalRouteEntry& entry, std::ostream* out) {
    *out << "{" << test::printable(entry.targetAppID) << "/"
         << test::printable(entry.targetAppVersion) << "}";
}

namespace {

using test::printable;
using test::RecordingLog;
using test::RecordingRouteSink;

// Takes the texts by value and moves them into the entry. The main-thread flag defaults to false
// because most cases do not depend on it.
InternalRouteEntry applet(std::u16string id, std::u16string version, std::u16string instance,
                          bool mainThread = false) {
    return InternalRouteEntry{std::move(id), std::move(version), std::move(instance), mainThread};
}

ExternalRouteEntry app(std::u16string id, std::u16string version) {
    return ExternalRouteEntry{std::move(id), std::move(version)};
}

// Stands in the caller's set so that a lookup that leaves it alone shows.
const InternalRouteEntry kInternalSentinel = applet(u"sentinel", u"0", u"s");
const ExternalRouteEntry kExternalSentinel = app(u"sentinel", u"0");

// The entries of a type as the tables copy them out; nullopt when the
// lookup left the caller's set as it was.
std::optional<std::vector<InternalRouteEntry>> internalTargets(RouteTables& tables,
                                                               const std::u16string& type) {
    // The set is not empty at the start, so two outcomes can be told apart. An absent type leaves
    // the sentinel in place; a present one replaces the whole content. If a lookup added to the
    // set instead, the sentinel would turn up in the result.
    InternalRouteSet targets{kInternalSentinel};
    tables.getInternalTargets(type, targets);
    if (targets.size() == 1 && *targets.begin() == kInternalSentinel) return std::nullopt;
    // A present type without entries would come back as an empty vector, not as nullopt. The
    // thread tests below depend on that difference.
    return std::vector<InternalRouteEntry>(targets.begin(), targets.end());
}

std::optional<std::vector<ExternalRouteEntry>> externalTargets(RouteTables& tables,
                                                               const std::u16string& type) {
    // Works like the internal lookup above, with a sentinel of its own type.
    ExternalRouteSet targets{kExternalSentinel};
    tables.getExternalTargets(type, targets);
    if (targets.size() == 1 && *targets.begin() == kExternalSentinel) return std::nullopt;
    return std::vector<ExternalRouteEntry>(targets.begin(), targets.end());
}

// The texts logged so far, in UTF-8 for readable failures.
std::vector<std::string> loggedLines() {
    std::vector<std::string> lines;
    for (const test::LogRecord& record : RecordingLog::records()) {
        lines.push_back(printable(record.text));
    }
    return lines;
}

class RouteTablesTest : public ::testing::Test {
protected:
    // The records are static and outlive a test, so they are emptied before the recorder is
    // connected.
    void SetUp() override {
        RecordingLog::clear();
        hostLog.set(&RecordingLog::function);
    }
    // Disconnects first and clears afterwards, so no line can arrive after the clearing.
    void TearDown() override {
        hostLog.set(nullptr);
        RecordingLog::clear();
    }
};

TEST_F(RouteTablesTest, InternalTableKeepsItsOrderAndUniquenessRules) {
    struct Step {
        bool add;
        std::u16string type;
        InternalRouteEntry entry;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::u16string lookedUp;
        // The lookup key is separate from the steps' types, so that a case can store under x.Y and
        // ask for x.y.
        std::optional<std::vector<InternalRouteEntry>> expected;  // nullopt: type absent
    };
    // An entry's place in the set is decided by id and version alone. When A/1/i1 is followed by
    // A/1/i2 with another flag, the second add finds an equal key and is dropped whole, instance
    // and flag included. Removal is stricter and wants the instance to match as well, but not the
    // flag. With A/1, B/1 and A/2 the order is B/1, A/2, A/1.
    const Case cases[] = {
        {"equal id and version keep the first entry whole",
         {{true, u"t", applet(u"A", u"1", u"i1", false)},
          {true, u"t", applet(u"A", u"1", u"i2", true)}},
         u"t",
         std::vector{applet(u"A", u"1", u"i1", false)}},
        {"removal with another instance removes nothing",
         {{true, u"t", applet(u"A", u"1", u"i1")}, {false, u"t", applet(u"A", u"1", u"i2")}},
         u"t",
         std::vector{applet(u"A", u"1", u"i1")}},
        {"removal ignores mainThread and takes the type with its last entry",
         {{true, u"t", applet(u"A", u"1", u"i1", false)},
          {false, u"t", applet(u"A", u"1", u"i1", true)}},
         u"t",
         std::nullopt},
        {"entries descend by id, then by version",
         {{true, u"t", applet(u"A", u"1", u"i")},
          {true, u"t", applet(u"B", u"1", u"i")},
          {true, u"t", applet(u"A", u"2", u"i")}},
         u"t",
         std::vector{applet(u"B", u"1", u"i"), applet(u"A", u"2", u"i"), applet(u"A", u"1", u"i")}},
        {"a longer text comes before its prefix",
         {{true, u"t", applet(u"A", u"1", u"i")},
          {true, u"t", applet(u"A2", u"1", u"i")},
          {true, u"t", applet(u"A", u"1.0", u"i")}},
         u"t",
         std::vector{applet(u"A2", u"1", u"i"), applet(u"A", u"1.0", u"i"),
                     applet(u"A", u"1", u"i")}},
        {"removing one of two keeps the type",
         {{true, u"t", applet(u"A", u"1", u"i")},
          {true, u"t", applet(u"B", u"1", u"i")},
          {false, u"t", applet(u"A", u"1", u"i")}},
         u"t",
         std::vector{applet(u"B", u"1", u"i")}},
        {"removal from an absent type changes nothing",
         {{false, u"t", applet(u"A", u"1", u"i")}},
         u"t",
         std::nullopt},
        {"types differing in case are different keys",
         {{true, u"x.Y", applet(u"A", u"1", u"i")}},
         u"x.y",
         std::nullopt},
        {"a type is no prefix match",
         {{true, u"x.y", applet(u"A", u"1", u"i")}},
         u"x",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New tables for each case, since entries left by one would change the order or the
        // presence seen by the next.
        RouteTables tables;
        for (const Step& step : c.steps) {
            if (step.add) {
                tables.addInternalRoute(step.type, step.entry);
            } else {
                tables.removeInternalRoute(step.type, step.entry);
            }
        }
        EXPECT_EQ(internalTargets(tables, c.lookedUp), c.expected);
        // The same type name is looked up on the other side, to show that the two tables share no
        // keys.
        EXPECT_EQ(externalTargets(tables, c.lookedUp), std::nullopt);
    }
}

TEST_F(RouteTablesTest, ExternalTableKeepsItsOrderAndUniquenessRules) {
    // Has no type, because each step of this test works on t.
    struct Step {
        bool add;
        ExternalRouteEntry entry;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::optional<std::vector<ExternalRouteEntry>> expected;
    };
    // External entries have no instance, so id and version are both the key and the whole entry.
    // Adding the same pair twice changes nothing, and a removal must match both texts exactly: S/8
    // and s/7 leave S/7 in place.
    const Case cases[] = {
        {"an equal id and version is one entry",
         {{true, app(u"S", u"7")}, {true, app(u"S", u"7")}},
         std::vector{app(u"S", u"7")}},
        {"entries descend by id, then by version",
         {{true, app(u"A", u"1")}, {true, app(u"B", u"1")}, {true, app(u"A", u"2")}},
         std::vector{app(u"B", u"1"), app(u"A", u"2"), app(u"A", u"1")}},
        {"removal compares the version",
         {{true, app(u"S", u"7")}, {false, app(u"S", u"8")}},
         std::vector{app(u"S", u"7")}},
        {"removal compares the id exactly",
         {{true, app(u"S", u"7")}, {false, app(u"s", u"7")}},
         std::vector{app(u"S", u"7")}},
        {"the last removal takes the type",
         {{true, app(u"S", u"7")}, {false, app(u"S", u"7")}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RouteTables tables;
        for (const Step& step : c.steps) {
            if (step.add) {
                tables.addExternalRoute(u"t", step.entry);
            } else {
                tables.removeExternalRoute(u"t", step.entry);
            }
        }
        EXPECT_EQ(externalTargets(tables, u"t"), c.expected);
        // Counterpart of the check in the internal test: external changes leave the internal table
        // without the type.
        EXPECT_EQ(internalTargets(tables, u"t"), std::nullopt);
    }
}

TEST_F(RouteTablesTest, DumpListsTypesAscendingAndEntriesInSetOrder) {
    RouteTables tables;
    // Added out of order on purpose. The dump sorts by code unit, where Y comes before y and a
    // prefix before the longer text, which gives x, x.Y, x.y.
    tables.addInternalRoute(u"x.y", applet(u"A", u"1", u"i1"));
    tables.addInternalRoute(u"x.Y", applet(u"A", u"1", u"i1"));
    tables.addInternalRoute(u"x", applet(u"A", u"1", u"i1"));
    tables.addInternalRoute(u"x.y", applet(u"B", u"1", u"i2"));
    // Each add above wrote a dump of its own. Clearing here leaves just the dump of the last add
    // to compare.
    RecordingLog::clear();
    tables.addInternalRoute(u"x.y", applet(u"A", u"2", u"i3"));

    const std::vector<std::string> expected = {
        "Internal Route table:",
        "Applets registered for Msg type x = ",
        "TargetID = A, TargetVersion = 1, TargetInstance = i1",
        "Applets registered for Msg type x.Y = ",
        "TargetID = A, TargetVersion = 1, TargetInstance = i1",
        "Applets registered for Msg type x.y = ",
        "TargetID = B, TargetVersion = 1, TargetInstance = i2",
        "TargetID = A, TargetVersion = 2, TargetInstance = i3",
        "TargetID = A, TargetVersion = 1, TargetInstance = i1",
    };
    EXPECT_EQ(loggedLines(), expected);
    // The header, type and entry lines all carry the same level and category and leave the two
    // extra texts empty.
    for (const test::LogRecord& record : RecordingLog::records()) {
        EXPECT_EQ(record.level, 10);
        EXPECT_EQ(record.source, u"Trellis");
        EXPECT_EQ(record.category, u"MessageRouter");
        EXPECT_EQ(record.extra1, u"");
        EXPECT_EQ(record.extra2, u"");
    }

    RecordingLog::clear();
    // Two adds give two dumps. The first lists x.y alone; the second repeats the header and lists
    // x before x.y, since a dump covers the whole table and not just the changed type.
    tables.addExternalRoute(u"x.y", app(u"S", u"7.1"));
    tables.addExternalRoute(u"x", app(u"S", u"7.1"));
    const std::vector<std::string> external = {
        "Enternal Route table:",
        "Applets registered for Msg type x.y = ",
        "TargetAppID = S, TargetAppVersion = 7.1",
        "Enternal Route table:",
        "Applets registered for Msg type x = ",
        "TargetAppID = S, TargetAppVersion = 7.1",
        "Applets registered for Msg type x.y = ",
        "TargetAppID = S, TargetAppVersion = 7.1",
    };
    EXPECT_EQ(loggedLines(), external);
}

TEST_F(RouteTablesTest, EveryChangeDumpsItsWholeTableAndNothingElseDumps) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, as none of the lambdas captures anything. Each gets
        // the prepared tables as its argument.
        void (*act)(RouteTables&);
        std::vector<std::string> expected;
    };
    // Each starts with internal t: A/1/i1 and external t: S/7.
    const Case cases[] = {
        {"an add that changes nothing",
         [](RouteTables& r) { r.addInternalRoute(u"t", applet(u"A", u"1", u"i2", true)); },
         {"Internal Route table:", "Applets registered for Msg type t = ",
          "TargetID = A, TargetVersion = 1, TargetInstance = i1"}},
        {"a removal that matches nothing",
         [](RouteTables& r) { r.removeInternalRoute(u"t", applet(u"A", u"1", u"i2")); },
         {"Internal Route table:", "Applets registered for Msg type t = ",
          "TargetID = A, TargetVersion = 1, TargetInstance = i1"}},
        {"a removal from an absent type",
         [](RouteTables& r) { r.removeExternalRoute(u"u", app(u"S", u"7")); },
         {"Enternal Route table:", "Applets registered for Msg type t = ",
          "TargetAppID = S, TargetAppVersion = 7"}},
        {"the last external removal leaves the header alone",
         [](RouteTables& r) { r.removeExternalRoute(u"t", app(u"S", u"7")); },
         {"Enternal Route table:"}},
        {"the last internal removal leaves the header alone",
         [](RouteTables& r) { r.removeInternalRoute(u"t", applet(u"A", u"1", u"i1")); },
         {"Internal Route table:"}},
        {"lookups",
         [](RouteTables& r) {
             // Both types are present, so the lookups succeed and copy entries, and still write
             // nothing.
             InternalRouteSet internal;
             ExternalRouteSet external;
             r.getInternalTargets(u"t", internal);
             r.getExternalTargets(u"t", external);
         },
         {}},
        {"clearing",
         [](RouteTables& r) {
             // Clearing changes the tables without a dump, unlike adding and removing.
             r.clearRoutes(RouteTableKind::Internal);
             r.clearRoutes(RouteTableKind::External);
         },
         {}},
        {"a dump of another kind",
         [](RouteTables& r) {
             // Values that name neither table have to fall through without even a header line.
             r.dumpRouteTable(static_cast<RouteTableKind>(2));
             r.dumpRouteTable(static_cast<RouteTableKind>(-1));
         },
         {}},
        {"a dump asked for",
         [](RouteTables& r) { r.dumpRouteTable(RouteTableKind::External); },
         {"Enternal Route table:", "Applets registered for Msg type t = ",
          "TargetAppID = S, TargetAppVersion = 7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RouteTables tables;
        tables.addInternalRoute(u"t", applet(u"A", u"1", u"i1"));
        tables.addExternalRoute(u"t", app(u"S", u"7"));
        // The two preparing adds have dumped already. What is left afterwards comes from the act
        // under test alone.
        RecordingLog::clear();
        c.act(tables);
        EXPECT_EQ(loggedLines(), c.expected);
    }
}

TEST_F(RouteTablesTest, ClearRoutesEmptiesOnlyTheSelectedTable) {
    struct Case {
        // A number and not the enumeration, so that 2 and -1 can be tried beside the two named
        // kinds.
        int32_t kind;  // any number, as a caller may pass it
        bool internalLeft;
        bool externalLeft;
    };
    // Kind 0 clears the internal table and 1 the external one; any other number tried here leaves
    // both as they were.
    const Case cases[] = {{0, false, true}, {1, true, false}, {2, true, true}, {-1, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        RouteTables tables;
        tables.addInternalRoute(u"t", applet(u"A", u"1", u"i1"));
        // A second type shows that clearing takes the whole table and not just one of its types.
        tables.addInternalRoute(u"u", applet(u"A", u"1", u"i1"));
        tables.addExternalRoute(u"t", app(u"S", u"7"));
        tables.clearRoutes(static_cast<RouteTableKind>(c.kind));
        EXPECT_EQ(internalTargets(tables, u"t").has_value(), c.internalLeft);
        EXPECT_EQ(internalTargets(tables, u"u").has_value(), c.internalLeft);
        EXPECT_EQ(externalTargets(tables, u"t").has_value(), c.externalLeft);

        // The lookups above wrote nothing, but the adds did, so the log is emptied before the dump
        // is read.
        RecordingLog::clear();
        tables.dumpRouteTable(static_cast<RouteTableKind>(c.kind));
        // Stays empty for 2 and -1, where no table is chosen. For 0 and 1 the table was just
        // cleared, so its dump is the header without any type.
        std::vector<std::string> headerAlone;
        if (c.kind == 0) headerAlone = {"Internal Route table:"};
        if (c.kind == 1) headerAlone = {"Enternal Route table:"};
        EXPECT_EQ(loggedLines(), headerAlone);
    }
}

TEST_F(RouteTablesTest, WithoutALogFunctionTablesWorkAndNothingIsWritten) {
    // Undoes what SetUp installed, so the tables meet a channel without a function in each add,
    // removal and dump below.
    hostLog.set(nullptr);
    RouteTables tables;
    tables.addInternalRoute(u"t", applet(u"A", u"1", u"i1"));
    tables.addExternalRoute(u"t", app(u"S", u"7"));
    tables.dumpRouteTable(RouteTableKind::Internal);
    EXPECT_EQ(internalTargets(tables, u"t"), std::vector{applet(u"A", u"1", u"i1")});
    tables.removeExternalRoute(u"t", app(u"S", u"7"));
    EXPECT_EQ(externalTargets(tables, u"t"), std::nullopt);
    EXPECT_TRUE(RecordingLog::records().empty());
}

TEST_F(RouteTablesTest, ASetTakenByALookupStaysAsItWasWhileTheTableChanges) {
    RouteTables tables;
    tables.addInternalRoute(u"t", applet(u"A", u"1", u"i1"));
    tables.addExternalRoute(u"t", app(u"S", u"7"));
    // The lookup copies the entries into sets owned by the caller. A view into the table would
    // change with the steps below, or be left dangling by the clearing.
    InternalRouteSet internalBefore;
    ExternalRouteSet externalBefore;
    tables.getInternalTargets(u"t", internalBefore);
    tables.getExternalTargets(u"t", externalBefore);

    // The steps cover each way the table can move on: an entry added, the copied entry removed,
    // the type gone with its last entry, and the whole table cleared.
    tables.addInternalRoute(u"t", applet(u"B", u"1", u"i2"));
    tables.removeInternalRoute(u"t", applet(u"A", u"1", u"i1"));
    tables.removeExternalRoute(u"t", app(u"S", u"7"));
    tables.clearRoutes(RouteTableKind::Internal);

    EXPECT_EQ(internalBefore, (InternalRouteSet{applet(u"A", u"1", u"i1")}));
    EXPECT_EQ(externalBefore, (ExternalRouteSet{app(u"S", u"7")}));
    // Proves that the tables did change meanwhile. Without this the equal sets above could just
    // mean that the steps had no effect.
    EXPECT_EQ(internalTargets(tables, u"t"), std::nullopt);
    EXPECT_EQ(externalTargets(tables, u"t"), std::nullopt);
}

// A log function that looks the internal table up again while its dump is
// written on the same thread: a table lock lets its owner enter again.
RouteTables* reenteredTables = nullptr;
std::atomic<int> reentries{0};

// Ignores the line it is given and returns 0. It counts a call only when the lookup finds the new
// entry, so it shows both that the lookup did not block and that the dump comes after the
// insertion.
int reenteringLog(int32_t, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                  const char16_t*, ...) {
    InternalRouteSet internal;
    reenteredTables->getInternalTargets(u"t", internal);
    if (internal.size() == 1) ++reentries;
    return 0;
}

TEST_F(RouteTablesTest, ALogFunctionMayLookUpTheTableBeingDumped) {
    RouteTables tables;
    // Must be set before the log function is connected, because the function dereferences it
    // without a check.
    reenteredTables = &tables;
    reentries = 0;
    hostLog.set(&reenteringLog);
    tables.addInternalRoute(u"t", applet(u"A", u"1", u"i1"));
    // Disconnected before the pointer is cleared, for the same reason: a line logged between the
    // two would otherwise go through a null pointer.
    hostLog.set(nullptr);
    reenteredTables = nullptr;
    EXPECT_EQ(reentries.load(), 3);  // header, type and entry lines
}

// Types ascend in UTF-16 code units (U+1F600 is D83D DE00, before U+FF21,
// though its UTF-8 comes after); each side's entries come in their set's
// order, the order of delivery.
TEST_F(RouteTablesTest, WriteRoutesListsBothTablesByTypeInDeliveryOrder) {
    RouteTables tables;
    RecordingRouteSink nothing;
    tables.writeRoutes(*nothing.sink());
    // Empty tables must not produce a type line or any other call.
    EXPECT_TRUE(nothing.lines().empty());

    // The type both exists on each side and is listed once, with its applets before its
    // applications. The types inside and outside exist on one side only, so the merge also has to
    // handle a type missing from either table.
    tables.addInternalRoute(u"both", applet(u"reader", u"1.0", u"1"));
    tables.addInternalRoute(u"both", applet(u"writer", u"1.0", u"2", true));
    tables.addInternalRoute(u"inside", applet(u"reader", u"1.0", u"1"));
    tables.addExternalRoute(u"both", app(u"viewer", u"2.0"));
    tables.addExternalRoute(u"both", app(u"alpha", u""));
    tables.addExternalRoute(u"both", app(u"viewer", u"3.0"));
    tables.addExternalRoute(u"outside", app(u"viewer", u"2.0"));
    // Added before the U+1F600 type but expected after it. Sorting the UTF-8 texts would give the
    // opposite order, so this pair shows which form is compared.
    tables.addExternalRoute(u"x.\uFF21", app(u"viewer", u"2.0"));
    tables.addInternalRoute(u"x.\U0001F600", applet(u"reader", u"1.0", u"1"));
    // Unpaired surrogates go out as U+FFFD, as every conversion writes them.
    const char16_t lone[] = {u'b', u'a', u'd', 0xD800, 0};
    // The type ends in a high surrogate without its partner and this id in a low one, so both
    // halves are tried alone.
    const char16_t loneID[] = {u'r', 0xDC00, 0};
    tables.addInternalRoute(lone, applet(loneID, u"1.0", u"1"));
    // The adds above wrote dumps. They are dropped so that the check after the listing concerns
    // writeRoutes alone.
    RecordingLog::clear();

    RecordingRouteSink sink;
    tables.writeRoutes(*sink.sink());
    // An empty version still gets its separator, as in the line for alpha. The last field of an
    // applet line is the main-thread flag, 1 for writer and 0 for reader.
    EXPECT_EQ(sink.lines(), (std::vector<std::string>{
                                "type bad\xEF\xBF\xBD",
                                "  applet r\xEF\xBF\xBD|1.0|1|0",
                                "type both",
                                "  applet writer|1.0|2|1",
                                "  applet reader|1.0|1|0",
                                "  app viewer|3.0",
                                "  app viewer|2.0",
                                "  app alpha|",
                                "type inside",
                                "  applet reader|1.0|1|0",
                                "type outside",
                                "  app viewer|2.0",
                                "type x.\xF0\x9F\x98\x80",
                                "  applet reader|1.0|1|0",
                                "type x.\xEF\xBC\xA1",
                                "  app viewer|2.0",
                            }));
    EXPECT_TRUE(RecordingLog::records().empty()) << "a listing is no dump";
}

// The sink is called with neither lock held: from inside it another thread
// changes both tables (a held lock would keep it waiting for ever), and the
// listing stays as the copies were.
struct ChangingSink {
    // Points to the tables being listed and is not owned here. It is set once, before the listing
    // starts, and is read through the context pointer.
    RouteTables* tables = nullptr;
    std::vector<std::string> types;

    // A sink is a set of plain function pointers with a context, so these are static members that
    // get their object back by a cast.
    static void changeFromAnotherThread(void* context) {
        RouteTables& tables = *static_cast<ChangingSink*>(context)->tables;
        // The change has to come from another thread, because a table lock lets its owner enter
        // again and a call from this one would succeed even with the lock held. Joining at once
        // makes a held lock show as a hang.
        std::thread([&] {
            tables.addInternalRoute(u"late", applet(u"L", u"1", u"1"));
            tables.addExternalRoute(u"late", app(u"L", u"1"));
        }).join();
    }
    static void messageType(void* context, const char* type) {
        // The name is copied, so the list does not depend on how long the sink's argument lives.
        static_cast<ChangingSink*>(context)->types.push_back(type);
        changeFromAnotherThread(context);
    }
    // Changes the tables in the middle of a type's entries too. The add of late is a repeat after
    // the first callback and then leaves the sets as they are.
    static void hostApplet(void* context, const char*, const char*, const char*, uint8_t) {
        changeFromAnotherThread(context);
    }
    static void application(void* context, const char*, const char*) {
        changeFromAnotherThread(context);
    }
};

TEST_F(RouteTablesTest, WriteRoutesCallsTheSinkWithNoTableLockHeld) {
    hostLog.set(nullptr);
    RouteTables tables;
    tables.addInternalRoute(u"a", applet(u"A", u"1", u"1"));
    tables.addExternalRoute(u"b", app(u"B", u"1"));
    ChangingSink changing{&tables, {}};
    // The order is context, type, applet, application, and the context must be the object whose
    // tables are being listed.
    const KestrelRouteSink sink{&changing, &ChangingSink::messageType, &ChangingSink::hostApplet,
                                &ChangingSink::application};
    tables.writeRoutes(sink);
    // Although late is in both tables by the time the first callback returns, it is missing here:
    // the listing works on copies taken before any callback ran.
    EXPECT_EQ(changing.types, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(internalTargets(tables, u"late").has_value());
    EXPECT_TRUE(externalTargets(tables, u"late").has_value());
}

TEST_F(RouteTablesTest, StartedUpPairStartsEmpty) {
    // Declared const, which the started-up lookup allows, so reading the pair does not count as
    // changing the tables.
    const RouteTables tables;
    // Both stored texts are empty, so an empty target id matches them.
    std::u16string version = u"6.0";
    // A match overwrites the version even when the stored one is empty, so 6.0 is gone afterwards.
    EXPECT_TRUE(tables.startedUpVersionFor(u"", version));
    EXPECT_EQ(version, u"");
}

TEST_F(RouteTablesTest, StartedUpPairGivesTheLatestVersionToItsApplicationOnly) {
    struct Notice {
        std::optional<std::u16string> appID;  // nullopt: that conversion failed
        std::optional<std::u16string> appVersion;
    };
    struct Case {
        const char* name;
        std::vector<Notice> notices;
        std::u16string targetID;
        bool replaced;
        std::u16string versionAfter;  // the command's version, 6.0 before
    };
    // Each half of a notice is stored by itself. After S/7.1, a notice with id T and no version
    // leaves T/7.1, so T now gets 7.1. A notice without an id but with 8.0 leaves S/8.0. An
    // announced empty version is a real value and replaces 6.0, unlike a missing one.
    const Case cases[] = {
        {"no notice, a named target", {}, u"S", false, u"6.0"},
        {"the announced application", {{u"S", u"7.1"}}, u"S", true, u"7.1"},
        {"the latest notice wins", {{u"S", u"7.1"}, {u"S", u"7.2"}}, u"S", true, u"7.2"},
        {"another application", {{u"S", u"7.1"}}, u"T", false, u"6.0"},
        {"case differs", {{u"S", u"7.1"}}, u"s", false, u"6.0"},
        {"a trailing blank", {{u"S", u"7.1"}}, u"S ", false, u"6.0"},
        {"an empty target after a notice", {{u"S", u"7.1"}}, u"", false, u"6.0"},
        {"a failed version keeps the old one",
         {{u"S", u"7.1"}, {u"T", std::nullopt}},
         u"T",
         true,
         u"7.1"},
        {"a failed id keeps the old one",
         {{u"S", u"7.1"}, {std::nullopt, u"8.0"}},
         u"S",
         true,
         u"8.0"},
        {"an empty announced version", {{u"S", u"7.1"}, {u"S", u""}}, u"S", true, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RouteTables tables;
        for (const Notice& notice : c.notices) {
            // A null pointer stands for a half that could not be converted and keeps what was
            // stored. The pointers lead into the case's own optionals, which outlive the call.
            tables.recordStartedUpPair(notice.appID ? &*notice.appID : nullptr,
                                       notice.appVersion ? &*notice.appVersion : nullptr);
        }
        // Differs from all announced versions, so an untouched version can be told from a replaced
        // one.
        std::u16string version = u"6.0";
        EXPECT_EQ(tables.startedUpVersionFor(c.targetID, version), c.replaced);
        // Checked for the refused cases as well: when the id does not match, the caller's version
        // must come back unchanged.
        EXPECT_EQ(version, c.versionAfter);
    }
}

// ---- Real threads ----

constexpr int kTypes = 4;
// Few ids and types on purpose: with twelve combinations and thousands of changes, the threads
// meet on the same sets and the sets often run empty.
constexpr int kIds = 3;
constexpr int kChanges = 4000;  // per writer

// Digits and ASCII letters have the same values in UTF-16, so the cast is enough: the stem int.
// with 2 gives int.2.
std::u16string numbered(const char16_t* stem, int n) {
    std::u16string text(stem);
    for (const char c : std::to_string(n)) text += static_cast<char16_t>(c);
    return text;
}

// Every entry's version and instance follow from its id, so a reader can tell
// an entry copied whole from a torn one.
InternalRouteEntry internalEntry(int id) {
    // For id 2 this gives A2/vA2/iA2 with the flag set, for id 1 A1/vA1/iA1 without it. No id
    // occurs with two versions, so a removal matches whatever add put the id there.
    const std::u16string appletID = numbered(u"A", id);
    return applet(appletID, u"v" + appletID, u"i" + appletID, id % 2 == 0);
}

ExternalRouteEntry externalEntry(int id) {
    // External ids start with S and internal ones with A, so a listing shows from the id alone
    // which side an entry belongs to.
    const std::u16string appID = numbered(u"S", id);
    return app(appID, u"v" + appID);
}

// One writer's changes, the same on every run: adds and removals in equal
// measure over a few types and ids, so that sets fill, empty and come back.
struct Change {
    bool add;
    int type;
    int id;
};

// The standard fixes the sequence of minstd_rand for a given seed, so the same seed gives the same
// script each time. The final replay depends on that.
std::vector<Change> changeScript(unsigned seed) {
    std::minstd_rand draw(seed);
    std::vector<Change> script;
    for (int n = 0; n < kChanges; ++n) {
        // The draw is between 0 and 23, one number for each mix of two actions, four types and
        // three ids. For 17 the odd value means a removal, 17 / 2 = 8 gives type 0, and 17 / 8 = 2
        // gives id 2.
        const auto r = static_cast<int>(draw() % (2 * kTypes * kIds));
        script.push_back({r % 2 == 0, (r / 2) % kTypes, (r / (2 * kTypes)) % kIds});
    }
    return script;
}

void applyInternal(RouteTables& tables, const Change& change) {
    // The stems int. and ext. keep the two tables' types apart, so each line of a dump or listing
    // can be assigned to its table.
    const std::u16string type = numbered(u"int.", change.type);
    if (change.add) {
        tables.addInternalRoute(type, internalEntry(change.id));
    } else {
        tables.removeInternalRoute(type, internalEntry(change.id));
    }
}

// Mirrors applyInternal with the same signature, so that a thread can be given either of them.
void applyExternal(RouteTables& tables, const Change& change) {
    const std::u16string type = numbered(u"ext.", change.type);
    if (change.add) {
        tables.addExternalRoute(type, externalEntry(change.id));
    } else {
        tables.removeExternalRoute(type, externalEntry(change.id));
    }
}

// Faults a reader found: a present type with no entry, a torn entry, or a
// set out of its order or with a key twice (one caught half-built).
struct ReaderFaults {
    // Atomic because two reader threads add to the same counters. The test reads them after both
    // have been joined.
    std::atomic<int> emptyType{0};
    std::atomic<int> tornEntry{0};
    std::atomic<int> outOfOrder{0};
};

// Strictly descending ids: every key of these scripts has its own id.
template <typename Entries, typename Id>
bool strictlyDescending(const Entries& entries, Id id) {
    // Starts with the second entry, so an empty or single-entry list passes.
    for (std::size_t n = 1; n < entries.size(); ++n) {
        // Equal neighbours fail too, since neither is less than the other. That is how a key held
        // twice is noticed.
        if (!(id(entries[n]) < id(entries[n - 1]))) return false;
    }
    return true;
}

void lookUpAll(RouteTables& tables, ReaderFaults& faults) {
    for (int t = 0; t < kTypes; ++t) {
        // The condition asks whether the type was present, not whether it has entries. A present
        // but empty set therefore gets inside and is counted as a fault.
        if (const auto internal = internalTargets(tables, numbered(u"int.", t))) {
            if (internal->empty()) ++faults.emptyType;
            if (!strictlyDescending(*internal, [](const auto& e) { return e.targetID; })) {
                ++faults.outOfOrder;
            }
            for (const InternalRouteEntry& e : *internal) {
                // Version and instance are rebuilt from the id. If the copy mixed two entries, or
                // caught one half-written, at least one of the texts would not fit.
                if (e.targetVersion != u"v" + e.targetID || e.targetInstance != u"i" + e.targetID) {
                    ++faults.tornEntry;
                }
            }
        }
        // The external side is checked in the same round, so that a reader keeps moving between
        // the two tables while both writers are at work.
        if (const auto external = externalTargets(tables, numbered(u"ext.", t))) {
            if (external->empty()) ++faults.emptyType;
            if (!strictlyDescending(*external, [](const auto& e) { return e.targetAppID; })) {
                ++faults.outOfOrder;
            }
            for (const ExternalRouteEntry& e : *external) {
                if (e.targetAppVersion != u"v" + e.targetAppID) ++faults.tornEntry;
            }
        }
    }
}

// Checks the dumps of one table within the whole log: each starts with its
// header; each type line is followed by at least one entry line; types ascend
// within a dump. Returns the number of dumps, or -1 on a malformed one.
int checkDumps(const std::vector<std::string>& lines, const std::string& header,
               const std::string& typeStem, const std::string& entryStem) {
    // The stem is part of the text looked for, because both tables begin their type lines with the
    // same words. Headers and entry lines already differ between them.
    const std::string typeLine = "Applets registered for Msg type " + typeStem;
    int dumps = 0;
    // Tells whether a type line has been seen since the last header. An entry line outside a type
    // means that two dumps of this table ran into each other.
    bool inType = false;
    int entriesOfType = 0;
    std::string lastType;
    for (const std::string& line : lines) {
        const bool isHeader = line == header;
        const bool isType = line.rfind(typeLine, 0) == 0;
        const bool isEntry = line.rfind(entryStem, 0) == 0;
        // Lines of the two tables may alternate, since each is dumped by its own thread. Lines of
        // the same table may not, and that is what the checks below rely on.
        if (!isHeader && !isType && !isEntry) continue;  // the other table's
        // A header or a new type line closes the type before it, which must have had at least one
        // entry.
        if ((isHeader || isType) && inType && entriesOfType == 0) return -1;
        if (isHeader) {
            ++dumps;
            inType = false;
            lastType.clear();
        } else if (isType) {
            // Whole lines can be compared, as they differ only in the one-digit type number. A
            // header empties lastType, so the first type of a dump passes.
            if (dumps == 0 || line <= lastType) return -1;
            lastType = line;
            inType = true;
            entriesOfType = 0;
        } else {
            if (!inType) return -1;
            ++entriesOfType;
        }
    }
    // The last type of the log has no following line to close it, so it is checked here.
    if (inType && entriesOfType == 0) return -1;
    return dumps;
}

TEST_F(RouteTablesTest, ConcurrentChangesAndLookupsSeeWholeTables) {
    RouteTables tables;
    // Counts the writers still at work. Both readers go on until it reaches zero, so they read
    // during the whole time of change.
    std::atomic<int> writersLeft{2};
    std::atomic<int> readerDumps{0};
    ReaderFaults faults;

    // Different seeds, so the two tables go through different histories. Both scripts are kept for
    // the replay at the end.
    const std::vector<Change> internalChanges = changeScript(1);
    const std::vector<Change> externalChanges = changeScript(2);

    std::thread internalWriter([&] {
        for (const Change& change : internalChanges) applyInternal(tables, change);
        --writersLeft;
    });
    std::thread externalWriter([&] {
        for (const Change& change : externalChanges) applyExternal(tables, change);
        --writersLeft;
    });
    // One reader also asks for dumps, so each table is dumped from two
    // threads at once.
    std::thread dumpingReader([&] {
        // Every sixteenth round asks for a dump, in turn for each table: internal in round 0,
        // external in round 16, internal again in round 32.
        for (int n = 0; writersLeft > 0; ++n) {
            lookUpAll(tables, faults);
            if (n % 16 == 0) {
                tables.dumpRouteTable(n % 32 == 0 ? RouteTableKind::Internal
                                                  : RouteTableKind::External);
                // Counts dumps that were really written, as the number depends on how many rounds
                // the writers leave time for.
                ++readerDumps;
            }
        }
    });
    std::thread reader([&] {
        while (writersLeft > 0) lookUpAll(tables, faults);
    });
    // All four threads are joined before the log, the counters or the tables are examined. The
    // threads also refer to locals of this test, which must not go away first.
    internalWriter.join();
    externalWriter.join();
    dumpingReader.join();
    reader.join();

    EXPECT_EQ(faults.emptyType.load(), 0);
    EXPECT_EQ(faults.tornEntry.load(), 0);
    EXPECT_EQ(faults.outOfOrder.load(), 0);

    // Copied before the log is disconnected, and before the replay, so it holds what the four
    // threads wrote.
    const std::vector<std::string> lines = loggedLines();
    const int internalDumps = checkDumps(lines, "Internal Route table:", "int.", "TargetID = ");
    const int externalDumps = checkDumps(lines, "Enternal Route table:", "ext.", "TargetAppID = ");
    ASSERT_GE(internalDumps, 0) << "a malformed internal dump";
    ASSERT_GE(externalDumps, 0) << "a malformed external dump";
    // Each change writes one dump, even when it alters nothing. Two writers with 4000 changes each
    // give 8000, to which the reader's own are added; a lost or split dump breaks the sum.
    EXPECT_EQ(internalDumps + externalDumps, 2 * kChanges + readerDumps.load());

    // No change got lost: the tables end as one thread's run leaves them.
    hostLog.set(nullptr);
    // Each table had a single writer, so its final content depends on that script alone and not on
    // the timing. A run without other threads must therefore end the same.
    RouteTables replayed;
    for (const Change& change : internalChanges) applyInternal(replayed, change);
    for (const Change& change : externalChanges) applyExternal(replayed, change);
    for (int t = 0; t < kTypes; ++t) {
        EXPECT_EQ(internalTargets(tables, numbered(u"int.", t)),
                  internalTargets(replayed, numbered(u"int.", t)));
        EXPECT_EQ(externalTargets(tables, numbered(u"ext.", t)),
                  externalTargets(replayed, numbered(u"ext.", t)));
    }
}

// A listing made while both tables change holds whole sets: every type it
// names has entries, types ascend, entries descend and none is torn.
int checkListing(const std::vector<std::string>& lines) {
    // Faults are counted rather than asserted, because the caller adds them up over thousands of
    // listings.
    int faults = 0;
    std::string lastType;
    std::string lastEntry;
    // Starts at 1 so that the first type line is not taken to follow a type without entries. An
    // empty listing also passes for that reason.
    int entriesOfType = 1;
    for (const std::string& line : lines) {
        if (line.rfind("type ", 0) == 0) {
            // A new type line closes the previous type. Equal lines count as a fault too, since a
            // type found in both tables has to be listed once.
            if (entriesOfType == 0 || (!lastType.empty() && line <= lastType)) ++faults;
            lastType = line;
            // Ids start again from the top under each type, so the order is compared within one
            // type only.
            lastEntry.clear();
            entriesOfType = 0;
            continue;
        }
        // Counted before the line is examined, so a malformed entry gives its own fault and not a
        // second one for an empty type.
        ++entriesOfType;
        // The entry must fit its side and stand under a type of that side. An applet below an ext.
        // type is a fault even if the line itself is whole.
        const bool internal =
            line.rfind("  applet A", 0) == 0 && lastType.rfind("type int.", 0) == 0;
        const bool external = line.rfind("  app S", 0) == 0 && lastType.rfind("type ext.", 0) == 0;
        if (!internal && !external) {
            ++faults;
            continue;
        }
        // These are the lengths of the leading texts, 9 with applet and 6 with app, counting the
        // two blanks before the word and the one after it. The id runs from there to the first
        // bar.
        const std::size_t start = internal ? 9 : 6;
        const std::string id = line.substr(start, line.find('|') - start);
        // Builds the line that belongs to this id and compares it as one text. For A2 that is
        // applet A2|vA2|iA2|1, the flag being 1 because 2 is even.
        const std::string whole = internal ? "  applet " + id + "|v" + id + "|i" + id + "|" +
                                                 ((id.back() - '0') % 2 == 0 ? "1" : "0")
                                           : "  app " + id + "|v" + id;
        if (line != whole) ++faults;
        if (!lastEntry.empty() && !(id < lastEntry)) ++faults;
        lastEntry = id;
    }
    // Closes the last type, which no later type line does.
    if (entriesOfType == 0) ++faults;
    return faults;
}

TEST_F(RouteTablesTest, ListingsWhileBothTablesChangeHoldWholeSets) {
    // Without this each change would add a whole dump to the recorder, for as long as the listings
    // go on.
    hostLog.set(nullptr);
    RouteTables tables;
    // The writers go on for as long as the listings are made.
    std::atomic<bool> listing{true};
    // Shared by both writers. It shows when the first change has been made and whether enough have
    // run beside the listings.
    std::atomic<int> changes{0};
    // Repeats its script until the listings are done. The flag is read only between rounds, so a
    // writer finishes the script it has begun before it stops.
    const auto writer = [&](unsigned seed, void (*apply)(RouteTables&, const Change&)) {
        const std::vector<Change> script = changeScript(seed);
        while (listing) {
            for (const Change& change : script) {
                apply(tables, change);
                ++changes;
            }
        }
    };
    // The thread gets a copy of the lambda, but that copy still refers to the tables, the flag and
    // the counter here. Both threads must be joined before these go away.
    std::thread internalWriter(writer, 3, &applyInternal);
    std::thread externalWriter(writer, 4, &applyExternal);
    while (changes.load() == 0) std::this_thread::yield();
    int faults = 0;
    // Ends after at least 2000 listings and at least 4000 changes. On a machine where the writers
    // get little time, the second condition keeps the listings going until there has been real
    // overlap.
    for (int n = 0; n < 2000 || changes.load() < kChanges; ++n) {
        RecordingRouteSink sink;
        tables.writeRoutes(*sink.sink());
        faults += checkListing(sink.lines());
    }
    // Must come before the joins, as the writers would otherwise never leave their loops.
    listing = false;
    internalWriter.join();
    externalWriter.join();
    EXPECT_EQ(faults, 0);
}

TEST_F(RouteTablesTest, StartedUpReaderNeverSeesAMixedPair) {
    // Long texts, so that a copy made during a write would show as torn.
    const std::u16string idA(64, u'a');
    // Each id belongs to just one version, so a wrong combination can be recognised from the two
    // texts alone.
    const std::u16string versionA(64, u'1');
    const std::u16string idB(64, u'b');
    const std::u16string versionB(64, u'2');
    RouteTables tables;
    // Holds the reader back until a first pair is stored, as the pair starts empty and would match
    // neither id.
    std::atomic<bool> writerStarted{false};
    std::atomic<bool> reading{true};
    std::atomic<int> mixed{0};

    // The writer runs for as long as the reader reads, so the two overlap.
    std::thread writer([&] {
        // The first write happens whatever the flag says, so the reader waiting for writerStarted
        // is released in any case.
        for (int n = 0; n == 0 || reading; ++n) {
            // Id and version both change with each write, so a reader that took one half before a
            // write and the other after it would get a mixed pair.
            if (n % 2 == 0) {
                tables.recordStartedUpPair(&idA, &versionA);
            } else {
                tables.recordStartedUpPair(&idB, &versionB);
            }
            writerStarted = true;
        }
    });
    std::thread readerThread([&] {
        while (!writerStarted) std::this_thread::yield();
        for (int n = 0; n < 20000; ++n) {
            std::u16string version;
            // A true result says that the stored id was A at that moment, so the version has to be
            // A's. A false result only means that B was stored and is no fault.
            if (tables.startedUpVersionFor(idA, version) && version != versionA) ++mixed;
            // Emptied so that a version left from the first lookup cannot pass for the result of
            // the second.
            version.clear();
            if (tables.startedUpVersionFor(idB, version) && version != versionB) ++mixed;
        }
        // Ends the writer, which has been writing during all 20000 rounds.
        reading = false;
    });
    writer.join();
    readerThread.join();

    EXPECT_EQ(mixed.load(), 0);
    std::u16string versionOfA;
    std::u16string versionOfB;
    const bool isA = tables.startedUpVersionFor(idA, versionOfA);
    const bool isB = tables.startedUpVersionFor(idB, versionOfB);
    // Which pair was written last depends on timing, so either is accepted, but it must be
    // complete. If neither id matched, isB would be false and the check would fail.
    EXPECT_TRUE(isA ? versionOfA == versionA : isB && versionOfB == versionB);
}

}  // namespace
}  // namespace trellis
