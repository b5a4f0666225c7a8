/*
 * minimal_app.c: the smallest complete external application of Trellis, in
 * C11, built on the installed messaging library libKestrelWrapper.so
 * (<trellis/kestrel_wrapper.h>). It joins the bus as its application id,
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

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <trellis/kestrel_wrapper.h>

/* Trellis names every message it sends with this prefix. */
#define SUITE_PREFIX "kestrel.SuiteMessage."
#define APP_VERSION "1.0"
#define WAIT_SECONDS 30

/* What has arrived, written on the library's thread, read on main's. */
static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed;
static int gotFeatureAnswer;
static int gotPing;

/* A UTF-16 text as UTF-8, in malloc'd memory; NULL when out of memory. An
   unpaired surrogate becomes U+FFFD. */
static char* utf8Of(const char16_t* text) {
    size_t units = 0;
    while (text[units] != 0) ++units;
    char* out =
        malloc(3 * units + 1); /* a pair is 2 units and 4 bytes, any other unit at most 3 bytes */
    if (out == NULL) return NULL;
    char* end = out;
    for (size_t i = 0; i < units; ++i) {
        unsigned long c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            *end++ = (char)c;
        } else if (c < 0x800) {
            *end++ = (char)(0xC0 | (c >> 6));
            *end++ = (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *end++ = (char)(0xE0 | (c >> 12));
            *end++ = (char)(0x80 | ((c >> 6) & 0x3F));
            *end++ = (char)(0x80 | (c & 0x3F));
        } else {
            *end++ = (char)(0xF0 | (c >> 18));
            *end++ = (char)(0x80 | ((c >> 12) & 0x3F));
            *end++ = (char)(0x80 | ((c >> 6) & 0x3F));
            *end++ = (char)(0x80 | (c & 0x3F));
        }
    }
    *end = '\0';
    return out;
}

/* Called by the library on its own thread, one message at a time. The
   library has already checked that the sender owns the id it claims. */
static int32_t onMessage(KestrelMessage* message) {
    if (message == NULL || message->messageName == NULL) return 1;
    char* name = utf8Of(message->messageName);
    char* payload = message->payload != NULL ? utf8Of(message->payload) : NULL;
    if (name == NULL) {
        free(payload);
        return 1;
    }
    printf("minimal_app: received %s from %s (%s): %s\n", name, message->peerAppID,
           message->peerAppVersion != NULL ? message->peerAppVersion : "",
           payload != NULL ? payload : "(no payload)");
    fflush(stdout);
    pthread_mutex_lock(&mutex);
    if (strcmp(name, SUITE_PREFIX "vlxproduct.app.featureCapabilityResponse") == 0)
        gotFeatureAnswer = 1;
    if (strcmp(name, SUITE_PREFIX "vtsc.example.Ping") == 0) gotPing = 1;
    pthread_cond_signal(&changed);
    pthread_mutex_unlock(&mutex);
    free(name);
    free(payload);
    return 0;
}

/* Hands one message to `service`. 1 when a live receiver got it. */
static int sendToService(const char* service, const char16_t* name, const char16_t* payload) {
    KestrelMessage message = {name, payload, service, NULL, 0};
    const int32_t result = sendMessage(&message);
    if (result != 0)
        fprintf(stderr, "minimal_app: sending to %s failed: %d\n", service, (int)result);
    return result == 0;
}

/* Waits until both messages came or the time is up. 1 when they came. */
static int waitForAnswers(void) {
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += WAIT_SECONDS;
    pthread_mutex_lock(&mutex);
    int timedOut = 0;
    while (!(gotFeatureAnswer && gotPing) && !timedOut) {
        timedOut = pthread_cond_timedwait(&changed, &mutex, &deadline) != 0;
    }
    const int both = gotFeatureAnswer && gotPing;
    pthread_mutex_unlock(&mutex);
    return both;
}

static const char16_t registration[] = u"<msgTypes><msgType>vtsc.example.Ping</msgType></msgTypes>";

static int run(const char* appID, const char* service) {
    if (!sendToService(service, u"" SUITE_PREFIX "VTSC.Pergola.RegisterMsg", registration))
        return 0;
    printf("minimal_app: registered for vtsc.example.Ping as %s\n", appID);
    fflush(stdout);
    if (!sendToService(
            service, u"" SUITE_PREFIX "vtsc.vlxproduct.featureCapabilityRequest",
            u"<request><feature>missingfontwf</feature><request-id>1</request-id></request>")) {
        return 0;
    }
    const int answered = waitForAnswers();
    sendToService(service, u"" SUITE_PREFIX "VTSC.Pergola.UnRegisterMsg", registration);
    return answered;
}

int main(int argc, char** argv) {
    const char* appID = argc > 1 ? argv[1] : "vtsc.example.app";
    const char* service = getenv("KESTREL_SERVICE_APP_ID");
    if (service == NULL || *service == '\0') service = "vtsc.trellis.service";

    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&changed, &attributes);
    pthread_condattr_destroy(&attributes);

    /* The library reads the version it sends with every message from the
       environment; the registration belongs to this id and version. */
    setenv("KESTREL_APP_VERSION", APP_VERSION, 1);
    /* The session bus: $DBUS_SESSION_BUS_ADDRESS, else the user's bus. No
       log function: the library's own records are dropped. */
    if (initializeKestrel(NULL, appID, onMessage) != 0) {
        fprintf(stderr, "minimal_app: could not join the bus as %s (no bus, or the id is taken)\n",
                appID);
        return 1;
    }
    const int ok = run(appID, service);
    /* Lets the service check this id on the unregistration before the name
       goes; no callback runs after it. */
    closeKestrel();
    puts(ok ? "minimal_app: done" : "minimal_app: FAILED");
    return ok ? 0 : 1;
}
