// The route source, its sink and the Routes reply body. The source is one
// atomic pointer, so that reading it never waits on whoever sets it; the
// sink copies every text at once, so nothing of the source's outlives its
// call.
#include "kestrel/route_listing.h"

#include <atomic>

#include "util/utf8_codec.h"

namespace kestrel {
namespace {

// Collects the routes that a registered source reports and writes them into a bus message.
// readRouteSource hands the source a sink whose context is the listing being built; each message
// type reported opens an entry, and the receivers reported after it join the last entry.
// appendRouteListing then writes the finished listing as nested containers, stopping at the first
// negative result.
std::atomic<KestrelRouteSourceFn> currentSource{nullptr};

// A text for the bus, which takes only well-formed UTF-8.
std::string busText(const char* text) {
    // A std::string cannot be built from null, so a missing text becomes an empty one.
    if (text == nullptr) return std::string();
    std::string copy(text);
    if (trellis::isWellFormed(copy)) return copy;
    return trellis::fromUtf16(trellis::toUtf16(text).c_str());
}

// The context must be the address that readRouteSource put in the sink, so the source has to pass
// it back unchanged.
RouteListing& listingOf(void* context) { return *static_cast<RouteListing*>(context); }

void onMessageType(void* context, const char* messageType) {
    listingOf(context).push_back(RoutedType{busText(messageType), {}, {}});
}

void onHostApplet(void* context, const char* targetID, const char* targetVersion,
                  const char* targetInstance, uint8_t mainThread) {
    RouteListing& listing = listingOf(context);
    // A receiver reported before any message type has no entry to join, and back() on an empty
    // vector is undefined, so it is dropped.
    if (listing.empty()) return;
    listing.back().hostApplets.push_back(HostAppletRoute{busText(targetID), busText(targetVersion),
                                                         busText(targetInstance), mainThread != 0});
}

void onApplication(void* context, const char* appID, const char* appVersion) {
    RouteListing& listing = listingOf(context);
    if (listing.empty()) return;
    listing.back().applications.push_back(ApplicationRoute{busText(appID), busText(appVersion)});
}

// One (sa(sssb)a(ss)).
int appendRoutedType(sd_bus_message* message, const RoutedType& type) {
    int r = sd_bus_message_open_container(message, 'r', "sa(sssb)a(ss)");
    if (r >= 0) r = sd_bus_message_append(message, "s", type.messageType.c_str());
    if (r >= 0) r = sd_bus_message_open_container(message, 'a', "(sssb)");
    // The loop ends once r is negative, and the later steps keep that error. With no applets the
    // array is still opened and closed, because the signature demands it.
    for (auto applet = type.hostApplets.begin(); r >= 0 && applet != type.hostApplets.end();
         ++applet) {
        // sd-bus reads a "b" from the variable arguments as an int, hence 1 or 0.
        r = sd_bus_message_append(message, "(sssb)", applet->targetID.c_str(),
                                  applet->targetVersion.c_str(), applet->targetInstance.c_str(),
                                  applet->mainThread ? 1 : 0);
    }
    if (r >= 0) r = sd_bus_message_close_container(message);
    if (r >= 0) r = sd_bus_message_open_container(message, 'a', "(ss)");
    for (auto app = type.applications.begin(); r >= 0 && app != type.applications.end(); ++app)
        r = sd_bus_message_append(message, "(ss)", app->appID.c_str(), app->appVersion.c_str());
    if (r >= 0) r = sd_bus_message_close_container(message);
    return r < 0 ? r : sd_bus_message_close_container(message);
}

}  // namespace

void setRouteSource(KestrelRouteSourceFn source) { currentSource.store(source); }

std::optional<RouteListing> readRouteSource() {
    // Loaded once, so the null check and the call use the same function even if setRouteSource
    // runs in between.
    const KestrelRouteSourceFn source = currentSource.load();
    if (source == nullptr) return std::nullopt;
    RouteListing listing;
    // The sink and the listing are locals here, so the source may use them only during its call.
    const KestrelRouteSink sink{&listing, &onMessageType, &onHostApplet, &onApplication};
    // A non-zero answer also discards what was already reported, so no partial listing is
    // returned.
    if (source(&sink) != 0) return std::nullopt;
    return listing;
}

int appendRouteListing(sd_bus_message* message, const RouteListing& listing) {
    // After a failure the message may be left with open containers, so the caller should not send
    // it.
    int r = sd_bus_message_open_container(message, 'a', "(sa(sssb)a(ss))");
    for (auto type = listing.begin(); r >= 0 && type != listing.end(); ++type)
        r = appendRoutedType(message, *type);
    return r < 0 ? r : sd_bus_message_close_container(message);
}

}  // namespace kestrel
