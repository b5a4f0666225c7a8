// RecordingRouteSink: a KestrelRouteSink, as a messaging library would give
// one to a route source, that writes what it receives as lines
// ("type T", "  applet ID|VERSION|INSTANCE|0/1", "  app ID|VERSION"). For the
// tests of the route listing; one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "trellis/kestrel_wrapper.h"

namespace trellis::test {

class RecordingRouteSink {
public:
    RecordingRouteSink() = default;
    RecordingRouteSink(const RecordingRouteSink&) = delete;
    RecordingRouteSink& operator=(const RecordingRouteSink&) = delete;

    const KestrelRouteSink* sink() const { return &receiver; }
    const std::vector<std::string>& lines() const { return written; }

private:
    static std::string text(const char* value) { return value != nullptr ? value : "(null)"; }
    static std::vector<std::string>& of(void* context) {
        return static_cast<RecordingRouteSink*>(context)->written;
    }
    static void messageType(void* context, const char* type) {
        of(context).push_back("type " + text(type));
    }
    static void hostApplet(void* context, const char* id, const char* version, const char* instance,
                           uint8_t mainThread) {
        of(context).push_back("  applet " + text(id) + "|" + text(version) + "|" + text(instance) +
                              "|" + (mainThread != 0 ? "1" : "0"));
    }
    static void application(void* context, const char* id, const char* version) {
        of(context).push_back("  app " + text(id) + "|" + text(version));
    }

    std::vector<std::string> written;
    KestrelRouteSink receiver{this, &messageType, &hostApplet, &application};
};

}  // namespace trellis::test
