// TestHost: loads libTrellis.so the way a host does and drives its three
// exports. It copies the built library and a messaging-library double into a
// fresh temporary folder, dlopens the copy, resolves initialize,
// processMessage and finalize by their plain names, gives Trellis recording
// host services, and opens the double's copy too so that tests reach its
// control API. Tests of the entry, routing and ipc parts build on it.
//
// One TestHost at a time per process (the host services are process-wide).
// The exports may be called from any thread, as a host may; set-up and
// destruction belong to one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "tests/support/host_command.h"
#include "tests/support/host_services.h"
#include "tests/support/kestrel_control.h"
#include "tests/support/temporary_folder.h"
#include "trellis/trellis_host.h"

namespace trellis::test {

// Which libKestrelWrapper.so sits next to the copied libTrellis.so.
enum class KestrelVariant {
    Full,            // all nine entry points
    NoGetProcessId,  // every entry point but getProcessId
    RouteSource,     // the nine and the optional setKestrelRouteSource
    None,            // no messaging library in the folder
};

struct TestHostOptions {
    KestrelVariant kestrel = KestrelVariant::Full;
    // Start of the temporary folder's name; may hold any UTF-8 text
    // without '/'.
    std::string folderPrefix = "trellis-host-";
};

// What processMessage answered, as the host saw it.
struct HostAnswer {
    std::u16string text;         // copied before any release; empty for null
    bool isNull = false;         // Trellis answered a null pointer
    bool releaseStored = false;  // Trellis stored a release function, called once
    bool slotUnwritten = false;  // Trellis left the slot as the host filled it
};

class TestHost {
public:
    explicit TestHost(TestHostOptions options = {});
    // Finalizes if an initialize has not been followed by finalize, then
    // closes the double's copy and the library.
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // True when the folder, the copies, the loads and every symbol are there;
    // otherwise setupError() says what failed and the exports answer as below.
    bool ready() const { return setupProblem.empty(); }
    const std::string& setupError() const { return setupProblem; }

    const std::string& folder() const { return temporaryFolder.path(); }
    std::string trellisPath() const;  // the loaded copy
    std::string kestrelPath() const;  // where Trellis looks for the messaging library

    // initialize with the start-up document and this host's services (with
    // or without its log function); -1 when the host is not ready.
    int32_t initialize(const std::u16string& startupDocument, bool withLogCallback = true);
    // initialize with exactly these arguments (null ones included).
    int32_t initializeRaw(const char16_t* xmlData, InitializationStructure* services);

    // processMessage with a block of command.version's layout over a copy of
    // `command`, and a release slot that the host fills with a marker first.
    HostAnswer processMessage(const HostCommand& command);
    // processMessage with exactly this block (null allowed), with or without
    // a release slot.
    HostAnswer processRaw(CommandArgs* args, bool withReleaseSlot = true);

    // finalize; -1 when the host is not ready.
    int32_t finalize();

    HostServices& services() { return hostServices; }
    const HostServices& services() const { return hostServices; }

    // The double's control API; unresolved (isResolved() false) with
    // KestrelVariant::None or after releaseKestrelControl().
    const KestrelControl& kestrel() const { return control; }
    // A symbol of the double's copy (for example an entry point), or null.
    void* kestrelSymbol(const char* name) const;
    // Closes the host's own handle on the double's copy, so that only
    // Trellis's load keeps it in memory.
    void releaseKestrelControl();

    // A symbol of the loaded library by name, or null.
    void* trellisSymbol(const char* name) const;

    // Whether the file at `path` is loaded in this process (without loading it).
    static bool isLoaded(const std::string& path);

private:
    void setUp(KestrelVariant variant);
    bool copyInto(const std::string& from, const std::string& to);
    void fail(std::string problem);
    void closeLibraries();

    TemporaryFolder temporaryFolder;
    HostServices hostServices;
    InitializationStructure servicesStructure{};
    std::string setupProblem;
    void* trellisLibrary = nullptr;
    void* kestrelLibrary = nullptr;
    KestrelControl control;
    TrellisInitializeFn initializeFn = nullptr;
    TrellisProcessMessageFn processMessageFn = nullptr;
    TrellisFinalizeFn finalizeFn = nullptr;
    std::atomic<bool> awaitingFinalize{false};
};

}  // namespace trellis::test
