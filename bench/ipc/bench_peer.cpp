// ipc_bench_peer: the external application of the bus benchmarks, a real
// process. Through libKestrelWrapper.so it registers with the service for
// "vtsc.bench.Ping" and "vtsc.bench.Flow" and answers every Ping with a
// "vtsc.bench.Pong" to its sender. On a raw sd-bus connection of its own
// (name com.veltrix.TrellisBench.Raw) it does the same work as the raw
// baseline: it serves the library's object and Deliver method, reads every
// call's six arguments, and answers a Ping with a Pong Deliver call that
// waits for no reply, sent to the caller's unique name, with the body the
// library would send. Prints "ready" once both are up; ends on SIGTERM.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "kestrel/bus_names.h"
#include "trellis/kestrel_wrapper.h"

namespace {

constexpr const char* kRawName = "com.veltrix.TrellisBench.Raw";
constexpr const char* kOwnAppID = "vtsc.bench.peer";
constexpr const char* kRawPing = "kestrel.SuiteMessage.vtsc.bench.Ping";
constexpr const char* kRawPong = "kestrel.SuiteMessage.vtsc.bench.Pong";
const std::u16string kPing = u"kestrel.SuiteMessage.vtsc.bench.Ping";
const std::u16string kPong = u"kestrel.SuiteMessage.vtsc.bench.Pong";

int32_t onKestrelMessage(KestrelMessage* message) {
    if (message == nullptr || message->messageName == nullptr || kPing != message->messageName)
        return 0;
    KestrelMessage pong{};
    pong.messageName = kPong.c_str();
    pong.payload = message->payload;
    pong.peerAppID = message->peerAppID;
    pong.peerAppVersion = "";
    return sendMessage(&pong);
}

// The raw Deliver: what the library's endpoint reads of a call, and the Pong
// it would send for a Ping.
int onRawDeliver(sd_bus_message* message, void*, sd_bus_error*) {
    const char* name = nullptr;
    int hasPayload = 0;
    const char* payload = nullptr;
    const char* sender = nullptr;
    const char* version = nullptr;
    int skip = 0;
    if (sd_bus_message_read(message, kestrel::kDeliverSignature, &name, &hasPayload, &payload,
                            &sender, &version, &skip) < 0) {
        return 0;
    }
    if (std::strcmp(name, kRawPing) != 0) return 1;
    sd_bus_message* pong = nullptr;
    sd_bus* bus = sd_bus_message_get_bus(message);
    if (sd_bus_message_new_method_call(bus, &pong, sd_bus_message_get_sender(message),
                                       kestrel::kObjectPath, kestrel::kInterface,
                                       kestrel::kDeliverMember) < 0) {
        return 1;
    }
    if (sd_bus_message_append(pong, kestrel::kDeliverSignature, kRawPong, hasPayload, payload,
                              kOwnAppID, "", 0) >= 0) {
        sd_bus_message_set_expect_reply(pong, 0);
        sd_bus_send(bus, pong, nullptr);
    }
    sd_bus_message_unref(pong);
    return 1;
}

const sd_bus_vtable kRawVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD(kestrel::kDeliverMember, kestrel::kDeliverSignature, "", &onRawDeliver,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// Serves the raw connection until `stopFd` is written.
void serveRaw(sd_bus* bus, int stopFd) {
    for (;;) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) return;
        if (r > 0) continue;
        pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                         {stopFd, POLLIN, 0}};
        poll(fds, 2, -1);
        if ((fds[1].revents & POLLIN) != 0) return;
    }
}

bool registerWithService() {
    const std::u16string name = u"kestrel.SuiteMessage.VTSC.Pergola.RegisterMsg";
    const std::u16string types =
        u"<msgTypes><msgType>vtsc.bench.Ping</msgType><msgType>vtsc.bench.Flow</msgType></msgTypes>";
    const char* service = std::getenv("KESTREL_SERVICE_APP_ID");
    KestrelMessage registration{};
    registration.messageName = name.c_str();
    registration.payload = types.c_str();
    registration.peerAppID = service != nullptr ? service : "";
    registration.peerAppVersion = "";
    return sendMessage(&registration) == 0;
}

}  // namespace

int main() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    sd_bus* raw = nullptr;
    if (sd_bus_open_user(&raw) < 0 ||
        sd_bus_add_object_vtable(raw, nullptr, kestrel::kObjectPath, kestrel::kInterface,
                                 kRawVtable, nullptr) < 0 ||
        sd_bus_request_name(raw, kRawName, 0) < 0) {
        std::fprintf(stderr, "ipc_bench_peer: no raw connection\n");
        return 1;
    }
    const int stopFd = eventfd(0, EFD_CLOEXEC);
    std::thread rawThread(serveRaw, raw, stopFd);

    if (initializeKestrel(nullptr, kOwnAppID, &onKestrelMessage) != 0 || !registerWithService()) {
        std::fprintf(stderr, "ipc_bench_peer: could not join as vtsc.bench.peer\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    int received = 0;
    sigwait(&signals, &received);
    closeKestrel();
    const uint64_t one = 1;
    (void)!write(stopFd, &one, sizeof one);
    rawThread.join();
    sd_bus_flush_close_unref(raw);
    close(stopFd);
    return 0;
}
