// Loading a copy of libTrellis.so next to a messaging-library double, and
// calling its exports as a host does.
#include "tests/support/test_host.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace trellis::test {
namespace {

// Copies the built library, and a double unless the variant is None, into a fresh folder, loads
// the copies and forwards host calls to the resolved exports. Set-up stops at the first problem;
// fail() records it and clears the three function pointers, after which initialize and finalize
// answer -1 and processMessage a null answer. initializeRaw and finalize share a flag that tells
// the destructor whether a finalize is still owed before the libraries are closed.
constexpr const char* kTrellisFile = "libTrellis.so";
constexpr const char* kKestrelFile = "libKestrelWrapper.so";

// Where the build put the originals.
std::string builtKestrel(KestrelVariant variant) {
    switch (variant) {
        case KestrelVariant::Full: return TRELLIS_TEST_KESTREL_FULL;
        case KestrelVariant::NoGetProcessId: return TRELLIS_TEST_KESTREL_NO_GETPROCESSID;
        case KestrelVariant::RouteSource: return TRELLIS_TEST_KESTREL_ROUTE_SOURCE;
        case KestrelVariant::None: break;
    }
    return {};
}

// What the host puts in the release slot before processMessage, to see
// whether Trellis wrote it. Never called.
void slotMarker(const char16_t*) {}

// Reading the error also clears it, so a single call has to serve both the null check and the
// result.
std::string lastLoaderError() {
    const char* error = ::dlerror();
    return error != nullptr ? error : "unknown loader error";
}

template <typename Fn>
Fn resolveExport(void* library, const char* name) {
    return reinterpret_cast<Fn>(::dlsym(library, name));
}

}  // namespace

TestHost::TestHost(TestHostOptions options) : temporaryFolder(options.folderPrefix) {
    setUp(options.kestrel);
}

TestHost::~TestHost() {
    // Must precede the closing, because finalizeFn points into the library.
    if (awaitingFinalize) finalize();
    closeLibraries();
}

void TestHost::setUp(KestrelVariant variant) {
    if (!hostServices.isActive()) return fail("another TestHost is alive in this process");
    if (folder().empty()) return fail("could not create the temporary folder");
    if (!copyInto(TRELLIS_TEST_TRELLIS_LIBRARY, trellisPath())) return;
    if (variant != KestrelVariant::None) {
        if (!copyInto(builtKestrel(variant), kestrelPath())) return;
        // Opened first, so that the copy Trellis loads later is this one.
        kestrelLibrary = ::dlopen(kestrelPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (kestrelLibrary == nullptr)
            return fail("dlopen " + kestrelPath() + ": " + lastLoaderError());
        std::string missing;
        if (!control.resolve(kestrelLibrary, &missing)) return fail("double lacks " + missing);
    }
    // RTLD_NOW binds every function at load, so an unresolved one is reported here and not in the
    // middle of a test; RTLD_LOCAL keeps the symbols out of the lookup of libraries loaded later.
    trellisLibrary = ::dlopen(trellisPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (trellisLibrary == nullptr)
        return fail("dlopen " + trellisPath() + ": " + lastLoaderError());
    initializeFn = resolveExport<TrellisInitializeFn>(trellisLibrary, "initialize");
    processMessageFn = resolveExport<TrellisProcessMessageFn>(trellisLibrary, "processMessage");
    finalizeFn = resolveExport<TrellisFinalizeFn>(trellisLibrary, "finalize");
    if (initializeFn == nullptr || processMessageFn == nullptr || finalizeFn == nullptr) {
        fail("libTrellis.so lacks one of initialize, processMessage, finalize");
    }
}

bool TestHost::copyInto(const std::string& from, const std::string& to) {
    std::error_code error;
    // Without copy options an existing target is an error, like a missing source; both arrive in
    // `error` and not as an exception.
    std::filesystem::copy_file(from, to, error);
    if (!error) return true;
    fail("copy " + from + " to " + to + ": " + error.message());
    return false;
}

void TestHost::fail(std::string problem) {
    // The first problem is kept, as later ones may only follow from it. All three pointers are
    // cleared together, so with just finalize missing, initialize is refused too.
    if (setupProblem.empty()) setupProblem = std::move(problem);
    initializeFn = nullptr;
    processMessageFn = nullptr;
    finalizeFn = nullptr;
}

void TestHost::closeLibraries() {
    releaseKestrelControl();
    if (trellisLibrary != nullptr) ::dlclose(trellisLibrary);
    trellisLibrary = nullptr;
}

std::string TestHost::trellisPath() const { return folder() + "/" + kTrellisFile; }

std::string TestHost::kestrelPath() const { return folder() + "/" + kKestrelFile; }

int32_t TestHost::initialize(const std::u16string& startupDocument, bool withLogCallback) {
    // Kept in a member, so the pointer handed to Trellis stays valid after this call returns.
    servicesStructure = hostServices.structure(withLogCallback);
    return initializeRaw(startupDocument.c_str(), &servicesStructure);
}

int32_t TestHost::initializeRaw(const char16_t* xmlData, InitializationStructure* services) {
    if (initializeFn == nullptr) return -1;
    // Set before the call and whatever its result, so a failed initialize is also followed by
    // finalize on destruction.
    awaitingFinalize = true;
    return initializeFn(xmlData, services);
}

HostAnswer TestHost::processMessage(const HostCommand& command) {
    ArgsBlock block(command);
    return processRaw(&block.block());
}

HostAnswer TestHost::processRaw(CommandArgs* args, bool withReleaseSlot) {
    HostAnswer out;
    if (processMessageFn == nullptr) {
        out.isNull = true;
        return out;
    }
    // The marker separates three outcomes: still the marker means the slot was left alone, null
    // means null was written, and anything else is a release function to call.
    HostReleaseFn slot = &slotMarker;
    const char16_t* answer = processMessageFn(args, withReleaseSlot ? &slot : nullptr);
    out.isNull = answer == nullptr;
    if (answer != nullptr) out.text = answer;
    out.slotUnwritten = withReleaseSlot && slot == &slotMarker;
    out.releaseStored = withReleaseSlot && slot != nullptr && slot != &slotMarker;
    // A stored function is called even when the answer is null, and then receives null.
    if (out.releaseStored) slot(answer);
    return out;
}

int32_t TestHost::finalize() {
    if (finalizeFn == nullptr) return -1;
    // Cleared first, so the destructor does not finalize a second time.
    awaitingFinalize = false;
    return finalizeFn();
}

void* TestHost::kestrelSymbol(const char* name) const {
    return kestrelLibrary != nullptr ? ::dlsym(kestrelLibrary, name) : nullptr;
}

void TestHost::releaseKestrelControl() {
    // Reset before the close, since what it resolved lies in the library that may now be unmapped.
    // dlclose only gives up this handle; the copy stays loaded while another one is open.
    control = KestrelControl{};
    if (kestrelLibrary != nullptr) ::dlclose(kestrelLibrary);
    kestrelLibrary = nullptr;
}

void* TestHost::trellisSymbol(const char* name) const {
    return trellisLibrary != nullptr ? ::dlsym(trellisLibrary, name) : nullptr;
}

bool TestHost::isLoaded(const std::string& path) {
    // RTLD_NOLOAD yields a handle only if the file is already loaded. That handle counts as a
    // reference, so it is closed again at once; otherwise asking would itself keep the library in
    // memory.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

}  // namespace trellis::test
