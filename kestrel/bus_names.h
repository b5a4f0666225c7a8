// How application ids and the library's objects appear on the bus: the
// well-known name each participant claims, the object path and interface of
// its endpoint, and the member names. Used by the endpoint, the application
// queries and the tests (which compute the same names from another client).
// Stateless, any thread.
#pragma once

#include <optional>
#include <string>

namespace kestrel {

inline constexpr const char* kNamePrefix = "com.veltrix.Kestrel.App.";
// The second name of a participant that is a Trellis instance (a router):
// only a router's forwards are accepted.
inline constexpr const char* kRouterNamePrefix = "com.veltrix.Kestrel.Router.";
// The namespace of both, as a match rule's arg0namespace names it.
inline constexpr const char* kNameNamespace = "com.veltrix.Kestrel";
inline constexpr const char* kObjectPath = "/com/veltrix/Kestrel";
inline constexpr const char* kInterface = "com.veltrix.Kestrel1";

// Method calls a participant accepts, the signal of a broadcast and their
// signatures (com.veltrix.Kestrel1.xml describes them).
inline constexpr const char* kDeliverMember = "Deliver";
inline constexpr const char* kForwardMember = "Forward";
inline constexpr const char* kActivateMember = "Activate";
inline constexpr const char* kBroadcastMember = "Broadcast";
inline constexpr const char* kRoutesMember = "Routes";
inline constexpr const char* kDeliverSignature = "sbsssb";  // Deliver and Broadcast
inline constexpr const char* kForwardSignature = "sbssss";
inline constexpr const char* kActivateSignature = "ss";
// The reply of Routes, which takes no arguments.
inline constexpr const char* kRoutesReplySignature = "a(sa(sssb)a(ss))";

// The bus driver.
inline constexpr const char* kDriverName = "org.freedesktop.DBus";
inline constexpr const char* kDriverPath = "/org/freedesktop/DBus";
inline constexpr const char* kDriverInterface = "org.freedesktop.DBus";

// One bus-name element from any byte text: ASCII letters and digits stay,
// every other byte (and a leading digit) becomes "_" and two lower-case hex
// digits; the empty text becomes "_". "vtsc.demo" gives "vtsc_2edemo".
std::string escapeLabel(const std::string& text);

// The text that escapeLabel turned into `label`; nullopt when `label` is not
// what escapeLabel writes for any text (a stray "_", upper-case hex, an
// escaped letter).
std::optional<std::string> unescapeLabel(const std::string& label);

// The well-known name of an application id: kNamePrefix + escapeLabel(id).
// nullopt when the result would pass the bus's 255-byte limit.
std::optional<std::string> busNameForApp(const std::string& applicationID);
// The router name of an application id: kRouterNamePrefix + escapeLabel(id);
// nullopt past the same limit.
std::optional<std::string> routerNameForApp(const std::string& applicationID);

// The application id whose well-known name (or, with `router`, router name)
// is `busName`; nullopt for any other name.
std::optional<std::string> applicationIDOfName(const std::string& busName, bool router = false);

}  // namespace kestrel
