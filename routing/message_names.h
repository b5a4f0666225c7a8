// The fixed message names and prefixes the router recognises and builds.
#pragma once

#include <string>
#include <string_view>

namespace trellis {

// Every message for an external application is named with this prefix.
inline constexpr std::u16string_view kSuiteMessagePrefix = u"kestrel.SuiteMessage.";
// Inserted after the prefix when a message is handed on to the service instance.
inline constexpr std::u16string_view kForwardToServiceMarker = u"ForwardMessageToService+";

// From host applets.
inline constexpr std::u16string_view kInternalRegisterType = u"VTSC.Trellis.registerMsg";
inline constexpr std::u16string_view kInternalUnregisterType = u"VTSC.Trellis.unRegisterMsg";
// From external applications.
inline constexpr std::u16string_view kExternalRegisterType = u"VTSC.Pergola.RegisterMsg";
inline constexpr std::u16string_view kExternalUnregisterType = u"VTSC.Pergola.UnRegisterMsg";
inline constexpr std::u16string_view kRefreshEndpointsType = u"vtsc.RefreshEndpoints";
inline constexpr std::u16string_view kFeatureCapabilityRequestType =
    u"vtsc.vlxproduct.featureCapabilityRequest";
inline constexpr std::u16string_view kFeatureCapabilityResponseType =
    u"vlxproduct.app.featureCapabilityResponse";
inline constexpr std::u16string_view kAppletMessageType = u"vtsc.core.AppletMessage";
inline constexpr std::u16string_view kStartedUpType = u"any.tarn.app.StartedUp";

// The notification engine, whose commands carry their data as JSON outward.
inline constexpr std::u16string_view kNotificationEngineID = u"PSBEngine";

// kSuiteMessagePrefix, then `type`, then `rest`, built at its final size.
inline std::u16string suiteMessageName(std::u16string_view type, std::u16string_view rest = {}) {
    std::u16string name;
    name.reserve(kSuiteMessagePrefix.size() + type.size() + rest.size());
    name.append(kSuiteMessagePrefix).append(type).append(rest);
    return name;
}

}  // namespace trellis
