// Loading Trellis beside the quiet messaging library.
#include "bench/support/quiet_trellis.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/support/host_command.h"
#include "tests/support/startup_document.h"
#include "util/xml_escape.h"

namespace trellis::bench {
namespace {

// Aborts instead of throwing, so the code after each check can rely on the step having worked.
[[noreturn]] void giveUp(const std::string& problem) {
    std::fprintf(stderr, "benchmark set-up failed: %s\n", problem.c_str());
    std::abort();
}

}  // namespace

const char16_t* quietSend(CommandArgs*, HostReleaseFn*) { return nullptr; }

int quietLog(int32_t, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
             const char16_t*, ...) {
    return 0;
}

QuietKestrel::QuietKestrel(const std::string& path) {
    // RTLD_NOW resolves the library's symbols here, so no lazy binding falls into a timed loop.
    // RTLD_LOCAL keeps its sendMessage out of the global lookup; it is reached through this
    // handle.
    library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) giveUp("dlopen " + path);
    sendMessage = reinterpret_cast<KestrelSendMessageFn>(::dlsym(library, "sendMessage"));
    deliver =
        reinterpret_cast<int32_t (*)(KestrelMessage*)>(::dlsym(library, "quietKestrel_deliver"));
    if (sendMessage == nullptr || deliver == nullptr) giveUp(path + " lacks its entry points");
}

QuietKestrel::~QuietKestrel() { ::dlclose(library); }

std::string QuietKestrel::builtPath() { return BENCH_QUIET_KESTREL; }

QuietTrellis::QuietTrellis() {
    if (!host.ready()) giveUp(host.setupError());
    // Trellis loads the messaging library from its own folder at initialize.
    std::error_code error;
    // Without an overwrite option, copy_file reports an error if the target already exists.
    std::filesystem::copy_file(QuietKestrel::builtPath(), host.kestrelPath(), error);
    if (error) giveUp("copy the quiet messaging library: " + error.message());
    // Opens the copy in the host's folder, not the built file: dlopen gives one loaded object per
    // file, so deliver reads the same deliveryCallback that Trellis's initializeKestrel call
    // stores. The built file would be a second object whose callback stays null, and deliver would
    // return 1.
    messaging = std::make_unique<QuietKestrel>(host.kestrelPath());
    services.sendToHost = &quietSend;
    services.logCallback = &quietLog;
    const std::u16string startup = test::startupXml();
    if (host.initializeRaw(startup.c_str(), &services) != 0) giveUp("initialize failed");
    processMessageFn =
        reinterpret_cast<TrellisProcessMessageFn>(host.trellisSymbol("processMessage"));
}

// Runs before the members go: messaging, declared last, closes its handle after finalize has
// returned, and host is destroyed after that.
QuietTrellis::~QuietTrellis() { host.finalize(); }

const char16_t* QuietTrellis::processMessage(CommandArgs& args) {
    HostReleaseFn release = nullptr;
    return processMessageFn(&args, &release);
}

void QuietTrellis::registerApplet(const std::u16string& type, const std::u16string& applet) {
    test::HostCommand command;
    command.sourceID = applet;
    command.message = u"VTSC.Trellis.registerMsg";
    // Escaping keeps a type with & or < in it as element text, so the document stays well formed.
    command.xmlData = u"<msgTypes><msgType>" + xmlEscaped(type) + u"</msgType></msgTypes>";
    test::ArgsBlock block(command);
    processMessage(block.block());
}

}  // namespace trellis::bench
