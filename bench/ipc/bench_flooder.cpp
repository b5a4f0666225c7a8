// ipc_bench_flooder: the flooder of the flood benchmark, a real process. On
// a raw sd-bus connection of its own it sends Deliver calls to the
// participant of the application id it is given, as fast as the bus takes
// them, each claiming a new id that nobody owns and waiting for no answer,
// for the given number of seconds (or until SIGTERM); then prints how many
// it sent. Usage: ipc_bench_flooder APP-ID SECONDS
#include <signal.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kestrel/bus_names.h"

namespace {

std::atomic<bool> stopAsked{false};

void onSignal(int) { stopAsked.store(true); }

// Enough queued output to keep the socket busy, little enough to stay small.
constexpr uint64_t kMaxQueued = 1024;
const std::string kPayload(64, 'x');

int deliver(sd_bus* bus, const char* receiver, uint64_t index) {
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus, &call, receiver, "/com/veltrix/Kestrel",
                                           "com.veltrix.Kestrel1", "Deliver");
    if (r < 0) return r;
    const std::string claimed = "vtsc.flood." + std::to_string(index);
    r = sd_bus_message_append(call, "sbsssb", "kestrel.SuiteMessage.flood", 1, kPayload.c_str(),
                              claimed.c_str(), "", 0);
    if (r >= 0) r = sd_bus_message_set_expect_reply(call, 0);
    if (r >= 0) r = sd_bus_send(bus, call, nullptr);
    sd_bus_message_unref(call);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ipc_bench_flooder APP-ID SECONDS\n");
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    const auto name = kestrel::busNameForApp(argv[1]);
    sd_bus* bus = nullptr;
    if (!name || sd_bus_open_user(&bus) < 0) {
        std::fprintf(stderr, "ipc_bench_flooder: no bus\n");
        return 1;
    }
    // Addressed to the unique name, as a client that looked it up once does.
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its compound literal
    sd_bus_message* reply = nullptr;
    const char* owner = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetNameOwner", &error, &reply, "s",
                           name->c_str()) < 0 ||
        sd_bus_message_read(reply, "s", &owner) < 0) {
        std::fprintf(stderr, "ipc_bench_flooder: nobody owns %s\n", name->c_str());
        return 1;
    }
    const std::string receiver = owner;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    std::printf("flooding %s\n", receiver.c_str());
    std::fflush(stdout);

    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(std::atoi(argv[2]));
    uint64_t sent = 0;
    while (!stopAsked.load()) {
        if ((sent & 63) == 0 && std::chrono::steady_clock::now() >= end) break;
        uint64_t queued = 0;
        sd_bus_get_n_queued_write(bus, &queued);
        if (queued >= kMaxQueued) {
            // sd_bus_process writes what the socket takes and reads what came.
            sd_bus_wait(bus, 100'000);
            while (sd_bus_process(bus, nullptr) > 0) {
            }
            continue;
        }
        if (deliver(bus, receiver.c_str(), sent) < 0) break;
        ++sent;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sd_bus_flush_close_unref(bus);
    std::printf("sent %llu in %.3f s\n", static_cast<unsigned long long>(sent), seconds);
    return 0;
}
