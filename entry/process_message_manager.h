// ProcessMessageManager: the applet's side of the conversation with the
// host. It keeps the applet's identity from the start-up document and the
// host's function entries, and sends commands to the host, filling in the
// sender's identity. AppletCoreInterface is the one concrete class; the
// applet singleton owns one.
//
// Threads: initWithHost runs during initialize, before the messaging library
// can call back; afterwards the fields are only read, except the cached
// relation, which is filled on first use.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "entry/command_record.h"
#include "trellis/trellis_host.h"

namespace veltrix::Trellis {

// A handler's answer: a text and one 64-bit value.
struct MethodResult {
    std::u16string text;
    int64_t value = 0;
};

using MethodHandler = MethodResult (*)(void* context, void* argument);

struct MethodEntry {
    MethodHandler handler = nullptr;
    void* context = nullptr;
};

// An object owned by the manager's process-wide table.
class OwnedObject {
public:
    virtual ~OwnedObject() = default;
};

// Copy of the host's entries 1 to 4 of InitializationStructure.
struct HostServices {
    HostSendFn sendToHost = nullptr;
    HostLogFn logCallback = nullptr;
    void* hostEntry3 = nullptr;
    void* hostEntry4 = nullptr;
};

class ProcessMessageManager {
public:
    using CommandRecord = trellis::CommandRecord;

    ProcessMessageManager() = default;
    ProcessMessageManager(const ProcessMessageManager&) = delete;
    ProcessMessageManager& operator=(const ProcessMessageManager&) = delete;

    // The virtual operations, in slot order.
    virtual ~ProcessMessageManager();
    // Keeps the host's entries, makes its log function the utilities' one,
    // and reads the applet's identity from the start-up text. Always true.
    virtual bool initWithHost(const char16_t* startupText,
                              const InitializationStructure* structure);
    // Deletes every owned object; false.
    virtual bool clearOwnedObjects();
    // Runs the handler registered for `name`; false (logged) when none is.
    virtual bool invokeMethod(const std::u16string& name, void* argument, MethodResult* result,
                              void* secondArgument);
    virtual HostServices* getHostServices();
    // Fills empty source fields with this applet's identity (in the caller's
    // record) and hands the command to the host; the host's answer, copied.
    virtual std::u16string sendCommand(CommandRecord& record);
    virtual std::u16string sendToCore(const std::u16string& message, const std::u16string& xmlData);
    virtual std::u16string postToCore(const std::u16string& message, const std::u16string& xmlData);
    virtual std::u16string sendToContainer(const std::u16string& message,
                                           const std::u16string& xmlData);
    virtual std::u16string postToContainer(const std::u16string& message,
                                           const std::u16string& xmlData);
    virtual std::u16string sendToApplet(const std::u16string& targetID,
                                        const std::u16string& targetVersion,
                                        const std::u16string& message,
                                        const std::u16string& xmlData);
    virtual std::u16string postToApplet(const std::u16string& targetID,
                                        const std::u16string& targetVersion,
                                        const std::u16string& message,
                                        const std::u16string& xmlData);
    virtual std::u16string sendToRelative(const std::u16string& message,
                                          const std::u16string& xmlData, bool isAsync);
    // Sends a copy addressed to the related applet, asking the host for the
    // relation ("GetAppletRelation") until it names one.
    virtual std::u16string sendCommandToRelative(const CommandRecord& record);
    virtual int32_t reservedHook();

    bool getIsHighDPI() const { return isHighDPI; }
    const std::u16string& getAppletID() const { return appletID; }
    const std::u16string& getAppletVersion() const { return appletVersion; }
    const std::u16string& getAppletInstanceID() const { return appletInstanceID; }
    const std::u16string& getAppletDIR() const { return appletDIR; }

    // The three process-wide tables. Nothing in the applet inserts into them.
    static std::map<std::u16string, MethodEntry>& methodTable();
    static std::map<std::u16string, MethodEntry>& fallbackMethodTable();
    static std::map<std::u16string, std::unique_ptr<OwnedObject>>& ownedObjects();

private:
    // A fresh command of `targetType` with the message, payload and delivery
    // mode: what every send and post slot builds before it sends.
    static CommandRecord newCommand(const char16_t* targetType, const std::u16string& message,
                                    const std::u16string& xmlData, bool isAsync);
    std::u16string sendToAppletNamed(const std::u16string& targetID,
                                     const std::u16string& targetVersion,
                                     const std::u16string& message, const std::u16string& xmlData,
                                     bool isAsync);
    void readStartupDocument(const char16_t* startupText);
    void askForRelation();

    bool isHighDPI = false;
    std::u16string appletID;
    std::u16string appletVersion;
    std::u16string appletInstanceID;
    std::u16string appletDIR;
    HostServices hostServices;
    std::u16string relativeName;
    std::u16string relativeVersion;
};

}  // namespace veltrix::Trellis
