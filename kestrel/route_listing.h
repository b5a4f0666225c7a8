// The route tables of a Trellis instance as its participant answers Routes:
// the process's route source (setKestrelRouteSource), read through the
// library's sink into the library's own copy, and that copy as the method's
// reply body, a(sa(sssb)a(ss)). Setting and reading are thread-safe; a
// RouteListing is a plain value.
#pragma once

#include <systemd/sd-bus.h>

#include <optional>
#include <string>
#include <vector>

#include "trellis/kestrel_wrapper.h"

namespace kestrel {

struct HostAppletRoute {
    std::string targetID;
    std::string targetVersion;
    std::string targetInstance;
    bool mainThread = false;
};

struct ApplicationRoute {
    std::string appID;
    std::string appVersion;
};

// One message type and its receivers on each side, in delivery order.
struct RoutedType {
    std::string messageType;
    std::vector<HostAppletRoute> hostApplets;
    std::vector<ApplicationRoute> applications;
};

using RouteListing = std::vector<RoutedType>;

// Sets the process's route source; null removes it.
void setRouteSource(KestrelRouteSourceFn source);

// What the current source writes, in its order, every text well-formed UTF-8
// (ill-formed bytes become U+FFFD); nullopt without a source or when it
// answers non-zero.
std::optional<RouteListing> readRouteSource();

// Appends `listing` as one a(sa(sssb)a(ss)); negative errno on failure.
int appendRouteListing(sd_bus_message* message, const RouteListing& listing);

}  // namespace kestrel
