/*
 * minimal_app.c: the smallest complete external application of Trellis, in
 * C11, speaking D-Bus directly with sd-bus (libsystemd) and nothing of this
 * project's. It joins the session bus under the name of its application id,
 * asks the Trellis service to route the message type vtsc.example.Ping to
 * it, asks whether the feature "missingfontwf" is implemented, prints every
 * message that arrives, and leaves once it has the feature answer and one
 * vtsc.example.Ping (from a host applet), unregistering on the way out.
 * See external-applications.md.
 *
 *   minimal_app [APPLICATION_ID]        default vtsc.example.app
 *
 * The service is the application id in $KESTREL_SERVICE_APP_ID, else
 * vtsc.trellis.service. Exits 0 when both messages came within 30 seconds.
 */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <systemd/sd-bus.h>

/* The messaging library's names on the bus. */
#define NAME_PREFIX "com.veltrix.Kestrel.App."
#define OBJECT_PATH "/com/veltrix/Kestrel"
#define INTERFACE "com.veltrix.Kestrel1"
#define REFUSED_ERROR "com.veltrix.Kestrel1.Refused"
/* Trellis names every message it sends with this prefix. */
#define SUITE_PREFIX "kestrel.SuiteMessage."

#define APP_VERSION "1.0"
#define PING_TYPE "vtsc.example.Ping"
#define WAIT_SECONDS 30

typedef struct App {
    sd_bus* bus;
    const char* appID;
    int gotFeatureAnswer;
    int gotPing;
} App;

/*
 * The bus name of an application id: NAME_PREFIX, then the id with ASCII
 * letters and digits kept and every other byte (and a leading digit) written
 * as "_" and two lower-case hex digits; the empty id is "_". So
 * "vtsc.example.app" is com.veltrix.Kestrel.App.vtsc_2eexample_2eapp.
 * 0 when the name would not fit the bus's 255 bytes.
 */
static int busNameFor(const char* appID, char name[256]) {
    static const char hex[] = "0123456789abcdef";
    size_t length = strlen(NAME_PREFIX);
    memcpy(name, NAME_PREFIX, length);
    if (*appID == '\0') {
        name[length++] = '_';
    }
    for (size_t i = 0; appID[i] != '\0'; ++i) {
        const unsigned char c = (unsigned char)appID[i];
        const int digit = c >= '0' && c <= '9';
        const int letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const int keep = letter || (digit && i > 0);
        if (length + (keep ? 1 : 3) > 255) return 0;
        if (keep) {
            name[length++] = (char)c;
        } else {
            name[length++] = '_';
            name[length++] = hex[c >> 4];
            name[length++] = hex[c & 0xF];
        }
    }
    name[length] = '\0';
    return 1;
}

/* Whether the connection `sender` owns the bus name of `appID`: a message
   is only believed to come from the application it names if so. */
static int senderOwns(sd_bus* bus, const char* sender, const char* appID) {
    char name[256];
    if (sender == NULL || !busNameFor(appID, name)) return 0;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = NULL;
    const char* owner = NULL;
    int owns = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", &error, &reply, "s", name) >= 0 &&
        sd_bus_message_read(reply, "s", &owner) >= 0) {
        owns = owner != NULL && strcmp(owner, sender) == 0;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return owns;
}

/* One delivered message, from a Deliver call or a Broadcast signal:
   (s name, b hasPayload, s payload, s senderAppID, s senderAppVersion,
    b skipServiceForward). 1 when it was accepted. */
static int takeMessage(App* app, sd_bus_message* message) {
    const char* name = NULL;
    const char* payload = NULL;
    const char* senderAppID = NULL;
    const char* senderVersion = NULL;
    int hasPayload = 0;
    int skipServiceForward = 0;
    if (sd_bus_message_read(message, "sbsssb", &name, &hasPayload, &payload, &senderAppID, &senderVersion,
                            &skipServiceForward) < 0) {
        return 0;
    }
    if (!senderOwns(app->bus, sd_bus_message_get_sender(message), senderAppID)) {
        fprintf(stderr, "minimal_app: refused %s claiming to come from %s\n", name, senderAppID);
        return 0;
    }
    printf("minimal_app: received %s from %s (%s): %s\n", name, senderAppID, senderVersion,
           hasPayload ? payload : "(no payload)");
    fflush(stdout);
    if (strcmp(name, SUITE_PREFIX "vlxproduct.app.featureCapabilityResponse") == 0) app->gotFeatureAnswer = 1;
    if (strcmp(name, SUITE_PREFIX PING_TYPE) == 0) app->gotPing = 1;
    return 1;
}

static int onDeliver(sd_bus_message* message, void* userdata, sd_bus_error* error) {
    if (!takeMessage(userdata, message)) {
        return sd_bus_error_set(error, REFUSED_ERROR, "Refused: the sender does not own its application id");
    }
    /* Senders that wait for it learn that the message arrived. */
    return sd_bus_reply_method_return(message, "");
}

static int onBroadcast(sd_bus_message* message, void* userdata, sd_bus_error* error) {
    (void)error;
    takeMessage(userdata, message);
    return 0;
}

static const sd_bus_vtable participantVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Deliver", "sbsssb", "", onDeliver, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END
};

/* Sends one message to application `toAppID` and waits until its
   participant acknowledged it. 1 on success. */
static int deliver(App* app, const char* toAppID, const char* name, const char* payload) {
    char destination[256];
    if (!busNameFor(toAppID, destination)) return 0;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = NULL;
    const int r = sd_bus_call_method(app->bus, destination, OBJECT_PATH, INTERFACE, "Deliver", &error, &reply,
                                     "sbsssb", name, payload != NULL, payload != NULL ? payload : "", app->appID,
                                     APP_VERSION, 0);
    if (r < 0) fprintf(stderr, "minimal_app: %s to %s failed: %s\n", name, toAppID, error.message);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return r >= 0;
}

static double secondsNow(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* Dispatches until both messages came or the time is up. */
static int waitForAnswers(App* app) {
    const double deadline = secondsNow() + WAIT_SECONDS;
    while (!app->gotFeatureAnswer || !app->gotPing) {
        const int r = sd_bus_process(app->bus, NULL);
        if (r < 0) return 0;
        if (r > 0) continue;
        const double left = deadline - secondsNow();
        if (left <= 0) return 0;
        sd_bus_wait(app->bus, (uint64_t)(left * 1e6));
    }
    return 1;
}

static int run(App* app, const char* service) {
    char ownName[256];
    if (!busNameFor(app->appID, ownName)) return 0;
    if (sd_bus_add_object_vtable(app->bus, NULL, OBJECT_PATH, INTERFACE, participantVtable, app) < 0 ||
        sd_bus_match_signal(app->bus, NULL, NULL, OBJECT_PATH, INTERFACE, "Broadcast", onBroadcast, app) < 0) {
        return 0;
    }
    /* Owning the name is what makes this connection the application. */
    if (sd_bus_request_name(app->bus, ownName, 0) < 0) {
        fprintf(stderr, "minimal_app: cannot own %s (is another instance running?)\n", ownName);
        return 0;
    }
    static const char registration[] = "<msgTypes><msgType>" PING_TYPE "</msgType></msgTypes>";
    if (!deliver(app, service, SUITE_PREFIX "VTSC.Pergola.RegisterMsg", registration)) return 0;
    printf("minimal_app: registered for %s as %s\n", PING_TYPE, app->appID);
    fflush(stdout);
    if (!deliver(app, service, SUITE_PREFIX "vtsc.vlxproduct.featureCapabilityRequest",
                 "<request><feature>missingfontwf</feature><request-id>1</request-id></request>")) {
        return 0;
    }
    const int answered = waitForAnswers(app);
    deliver(app, service, SUITE_PREFIX "VTSC.Pergola.UnRegisterMsg", registration);
    return answered;
}

int main(int argc, char** argv) {
    App app = {NULL, argc > 1 ? argv[1] : "vtsc.example.app", 0, 0};
    const char* service = getenv("KESTREL_SERVICE_APP_ID");
    if (service == NULL || *service == '\0') service = "vtsc.trellis.service";
    /* The session bus: $DBUS_SESSION_BUS_ADDRESS, else the user's bus. */
    const int r = sd_bus_open_user(&app.bus);
    if (r < 0) {
        fprintf(stderr, "minimal_app: no session bus: %s\n", strerror(-r));
        return 1;
    }
    const int ok = run(&app, service);
    sd_bus_flush_close_unref(app.bus);
    puts(ok ? "minimal_app: done" : "minimal_app: FAILED");
    return ok ? 0 : 1;
}
