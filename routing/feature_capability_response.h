// The answer to a feature-capability request: the response document that
// MessageRouter sends back to the asker. A free function so that the router
// and the benchmarks build the same document. Stateless, any thread.
#pragma once

#include <set>
#include <string>

namespace trellis {

// Writes to `out` the serialised `response` document: type, the feature as
// received, status "success" when the feature's A-to-Z lower-cased form is in
// `supportedFeatures` (which holds lower-case names) and else "failure"
// followed by the "Feature not implemented" error element, then the request
// id as received. Always true.
bool buildFeatureCapabilityResponse(const std::u16string& feature, const std::u16string& requestID,
                                    const std::set<std::u16string>& supportedFeatures,
                                    std::u16string& out);

}  // namespace trellis
