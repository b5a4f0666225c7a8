/*
 * kestrel_wrapper.h: the messaging-library ABI. libKestrelWrapper.so exports
 * the nine entry points below, and the optional setKestrelRouteSource; Trellis
 * loads it from its own folder and resolves them by name with dlsym, and an
 * external application may link it to join the same traffic. Trellis loads
 * the very file it checked through its descriptor, as /proc/self/fd/N:
 * $ORIGIN in the library's RUNPATH is then /proc/self/fd, so a messaging
 * library finds its dependencies by the ordinary search, not beside itself.
 * Messaging libraries, Trellis, external
 * applications and the test doubles include this one header, from C (C11) or
 * C++; it declares every type that crosses the messaging boundary.
 *
 * Conventions, besides those of trellis_host.h:
 * - Application ids, versions, specifiers and command lines are UTF-8
 *   (NUL-terminated const char*), owned by the caller for the call.
 * - Message names and payloads are UTF-16, as everywhere in Trellis.
 * - Yes/no results are one byte, read as non-zero = yes.
 * - One process holds at most one participant: initializeKestrel starts it,
 *   closeKestrel stops it. Every entry point may be called from any thread.
 */
#ifndef TRELLIS_KESTREL_WRAPPER_H
#define TRELLIS_KESTREL_WRAPPER_H

#include "trellis/trellis_host.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * One message, 40 bytes.
 *
 * On send (sendMessage): the texts belong to the caller and need only live
 * for the call. messageName must not be null. peerAppID names the receiving
 * application; a null or empty peerAppID reaches every participant. A name
 * that contains "ForwardMessageToService+" goes instead to the participant
 * that runs in the service role, which receives the part of the name after
 * that marker, the payload, and peerAppID/peerAppVersion as the sender (the
 * original sender that the forwarding participant names).
 *
 * On receipt (the callback): peerAppID and peerAppVersion name the sender as
 * the messaging library authenticated it. The record and its texts belong to
 * the library and are valid only during the callback.
 */
typedef struct KestrelMessage {
    const char16_t*
        messageName;         /* UTF-16 message name; Trellis's own start "kestrel.SuiteMessage." */
    const char16_t* payload; /* UTF-16 payload (usually XML), or null for none */
    const char* peerAppID;   /* UTF-8 application id: the receiver on send, the sender on receipt */
    const char* peerAppVersion; /* UTF-8 version belonging to peerAppID; may be null on send */
    uint8_t skipServiceForward; /* non-zero: never hand this message on to the service */
} KestrelMessage;

/*
 * The function the library calls for each delivered message, on a thread of
 * the library's own, one message at a time. It may call sendMessage (and the
 * other entry points except initializeKestrel) from inside. It returns 0
 * when it handled the message and 1 when it handed nothing on (no Trellis
 * running, a null record); the library may ignore the result.
 */
typedef int32_t (*KestrelCallback)(KestrelMessage* message);

/* The nine entry points as pointer types, for dlsym. */
typedef int32_t (*KestrelInitializeFn)(HostLogFn log, const char* applicationID,
                                       KestrelCallback callback);
typedef void (*KestrelCloseFn)(void);
typedef int32_t (*KestrelSendMessageFn)(KestrelMessage* message);
typedef uint8_t (*KestrelIsAppInstalledFn)(const char* specifier);
typedef uint8_t (*KestrelIsAppRunningFn)(const char* specifier);
typedef uint8_t (*KestrelLaunchAppFn)(const char* specifier, uint8_t* focus,
                                      const char* commandLine);
typedef int32_t (*KestrelGetAppPathLenFn)(const char* specifier);
typedef void (*KestrelGetAppPathFn)(const char* specifier, char16_t* buffer, int32_t* capacity);
typedef int32_t (*KestrelGetProcessIdFn)(const char* specifier);

/*
 * The nine entry points as one list, X(name, pointer type), in the order in
 * which Trellis resolves them: for code that treats them all alike, such as
 * resolving each with dlsym. For example
 *   #define RESOLVE(name, Fn) Fn name##Entry = (Fn)dlsym(library, #name);
 *   KESTREL_ENTRY_POINTS(RESOLVE)
 */
#define KESTREL_ENTRY_POINTS(X)                \
    X(initializeKestrel, KestrelInitializeFn)  \
    X(closeKestrel, KestrelCloseFn)            \
    X(sendMessage, KestrelSendMessageFn)       \
    X(isAppInstalled, KestrelIsAppInstalledFn) \
    X(isAppRunning, KestrelIsAppRunningFn)     \
    X(launchApp, KestrelLaunchAppFn)           \
    X(getAppPathLen, KestrelGetAppPathLenFn)   \
    X(getAppPath, KestrelGetAppPathFn)         \
    X(getProcessId, KestrelGetProcessIdFn)

/*
 * Optional: the route-table view. Not one of the nine, and not in
 * KESTREL_ENTRY_POINTS: a messaging library may also export
 * setKestrelRouteSource, which Trellis resolves after the nine and calls only
 * when it is there; a library without it works exactly as one with it whose
 * source was never set.
 *
 * The route source is a function of the caller (Trellis) that, when the
 * library asks, writes the route tables into a sink of the library's.
 *
 * KestrelRouteSink: the library's receiver of one listing, valid only during
 * the source's call. `context` belongs to the library; the source passes it
 * back as the first argument of each function. The source calls messageType
 * once per message type, types ascending, and after each the other two for
 * the receivers registered for that type, each side in the order its
 * receivers get a message of the type. Texts are UTF-8, NUL-terminated,
 * owned by the source for the call (the library copies what it keeps); a
 * null text counts as empty. mainThread is a flag (non-zero = yes). Entries
 * written before the first messageType are ignored.
 */
typedef struct KestrelRouteSink {
    void* context;
    void (*messageType)(void* context, const char* messageType);
    /* A host applet: targetID, targetVersion, targetInstance, mainThread. */
    void (*hostApplet)(void* context, const char* targetID, const char* targetVersion,
                       const char* targetInstance, uint8_t mainThread);
    /* An external application: appID, appVersion. */
    void (*application)(void* context, const char* appID, const char* appVersion);
} KestrelRouteSink;

/*
 * The route source: writes the route tables into `sink` on the calling
 * thread and returns 0; non-zero when it has none to give (the library then
 * answers as without a source). It must not block on the library's bus
 * (sendMessage, closeKestrel) and should copy and go: the library calls it on
 * the thread that delivers messages.
 */
typedef int32_t (*KestrelRouteSourceFn)(const KestrelRouteSink* sink);
typedef void (*KestrelSetRouteSourceFn)(KestrelRouteSourceFn source);

#define KESTREL_EXPORT __attribute__((visibility("default")))

/*
 * Joins the messaging system as `applicationID` and starts delivering the
 * messages addressed to it (and those sent to every participant) to
 * `callback`. `log` receives the library's own log records and may be null.
 * A participant already running in this process is stopped first. Returns
 * 0 on success and non-zero on failure (no bus, the id already taken by
 * another participant, an id that cannot be addressed).
 */
KESTREL_EXPORT int32_t initializeKestrel(HostLogFn log, const char* applicationID,
                                         KestrelCallback callback);

/*
 * Leaves the messaging system: stops delivery and releases the application
 * id. Once it returns no callback runs any more (called from inside the
 * callback, delivery ends when that callback returns). Does nothing when no
 * participant runs.
 */
KESTREL_EXPORT void closeKestrel(void);

/*
 * Sends one message (see KestrelMessage for the addressing). Returns 0 when
 * the message was handed over for a live receiver (for every participant:
 * when it was sent out), non-zero when it was not: a null record or name, no
 * participant running here, nobody owning the receiving id, a failed
 * transport. Nothing is retried.
 */
KESTREL_EXPORT int32_t sendMessage(KestrelMessage* message);

/*
 * Application queries. A specifier names an application by its id. None of
 * them needs a running participant.
 */
/* Non-zero when the application is installed and can be started. */
KESTREL_EXPORT uint8_t isAppInstalled(const char* specifier);
/* Non-zero when a participant with that application id is running. */
KESTREL_EXPORT uint8_t isAppRunning(const char* specifier);
/*
 * Starts the application with `commandLine` (may be null or empty). With
 * *focus non-zero and an instance already running, that instance is asked
 * to come forward instead. `focus` may be null (no focus). Non-zero when the
 * request was handed over or the program was started.
 */
KESTREL_EXPORT uint8_t launchApp(const char* specifier, uint8_t* focus, const char* commandLine);
/* Length in UTF-16 units of the application's program path, terminator excluded; 0 when unknown. */
KESTREL_EXPORT int32_t getAppPathLen(const char* specifier);
/*
 * Writes the program path, NUL-terminated, into `buffer`, whose capacity in
 * UTF-16 units (terminator included) is *capacity; a longer path is cut to
 * fit. Leaves the buffer untouched when `buffer` or `capacity` is null or
 * *capacity is not positive. Size the buffer with getAppPathLen + 1.
 */
KESTREL_EXPORT void getAppPath(const char* specifier, char16_t* buffer, int32_t* capacity);
/* Process id of the running application; 0 when it is not running. */
KESTREL_EXPORT int32_t getProcessId(const char* specifier);

/*
 * Optional (see KestrelRouteSink). Sets the process's route source; null
 * removes it. The source is kept across initializeKestrel and closeKestrel.
 * The library calls it only on its own thread, for a caller of the same user
 * that asks the participant for its route tables. A call already under way
 * when the source is removed may still finish; once closeKestrel has
 * returned, none is. So whoever may be unloaded first removes its source,
 * then calls closeKestrel.
 */
KESTREL_EXPORT void setKestrelRouteSource(KestrelRouteSourceFn source);

#ifdef __cplusplus
} /* extern "C" */
#endif

TRELLIS_STATIC_ASSERT(sizeof(KestrelMessage) == 40, "KestrelMessage is 40 bytes");
TRELLIS_STATIC_ASSERT(offsetof(KestrelMessage, messageName) == 0, "KestrelMessage.messageName");
TRELLIS_STATIC_ASSERT(offsetof(KestrelMessage, payload) == 8, "KestrelMessage.payload");
TRELLIS_STATIC_ASSERT(offsetof(KestrelMessage, peerAppID) == 16, "KestrelMessage.peerAppID");
TRELLIS_STATIC_ASSERT(offsetof(KestrelMessage, peerAppVersion) == 24,
                      "KestrelMessage.peerAppVersion");
TRELLIS_STATIC_ASSERT(offsetof(KestrelMessage, skipServiceForward) == 32,
                      "KestrelMessage.skipServiceForward");
TRELLIS_STATIC_ASSERT(sizeof(KestrelRouteSink) == 32, "KestrelRouteSink is 32 bytes");
TRELLIS_STATIC_ASSERT(offsetof(KestrelRouteSink, context) == 0, "KestrelRouteSink.context");
TRELLIS_STATIC_ASSERT(offsetof(KestrelRouteSink, messageType) == 8, "KestrelRouteSink.messageType");
TRELLIS_STATIC_ASSERT(offsetof(KestrelRouteSink, hostApplet) == 16, "KestrelRouteSink.hostApplet");
TRELLIS_STATIC_ASSERT(offsetof(KestrelRouteSink, application) == 24,
                      "KestrelRouteSink.application");

#endif /* TRELLIS_KESTREL_WRAPPER_H */
