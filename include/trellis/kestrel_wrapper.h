/*
 * The messaging-library ABI: the nine entry points that libKestrelWrapper.so
 * exports and Trellis resolves by name, the message record both sides pass,
 * and the callback Trellis registers. Messaging libraries, Trellis and the
 * test doubles include this one header; C and C++ alike.
 *
 * UTF-8 texts are NUL-terminated `const char*` owned by the caller for the
 * call; yes/no results are bytes read as non-zero = yes.
 */
#ifndef TRELLIS_KESTREL_WRAPPER_H
#define TRELLIS_KESTREL_WRAPPER_H

#include "trellis/trellis_host.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * One message. On receipt peerAppID/peerAppVersion name the sender; on send
 * they name the receiver (an empty or null id reaches every participant).
 * A received record and its texts are valid only during the callback.
 */
typedef struct KestrelMessage {
    const char16_t* messageName;  /* UTF-16 message name */
    const char16_t* payload;      /* UTF-16 payload, or null */
    const char* peerAppID;        /* UTF-8 application id */
    const char* peerAppVersion;   /* UTF-8 version of that application */
    uint8_t skipServiceForward;   /* non-zero: never hand on to the service */
} KestrelMessage;

/* Called by the library for each delivered message; 1 means "not handled". */
typedef int32_t (*KestrelCallback)(KestrelMessage* message);

typedef int32_t (*KestrelInitializeFn)(HostLogFn log, const char* applicationID,
                                       KestrelCallback callback);
typedef void (*KestrelCloseFn)(void);
typedef int32_t (*KestrelSendMessageFn)(KestrelMessage* message);
typedef uint8_t (*KestrelIsAppInstalledFn)(const char* specifier);
typedef uint8_t (*KestrelIsAppRunningFn)(const char* specifier);
typedef uint8_t (*KestrelLaunchAppFn)(const char* specifier, uint8_t* focus, const char* commandLine);
typedef int32_t (*KestrelGetAppPathLenFn)(const char* specifier);
typedef void (*KestrelGetAppPathFn)(const char* specifier, char16_t* buffer, int32_t* capacity);
typedef int32_t (*KestrelGetProcessIdFn)(const char* specifier);

#define KESTREL_EXPORT __attribute__((visibility("default")))

/* 0 on success. Starts delivery of messages for `applicationID` to `callback`. */
KESTREL_EXPORT int32_t initializeKestrel(HostLogFn log, const char* applicationID,
                                         KestrelCallback callback);
/* Stops delivery; no callback runs after it returns. */
KESTREL_EXPORT void closeKestrel(void);
/* 0 when the message was handed to a live peer. */
KESTREL_EXPORT int32_t sendMessage(KestrelMessage* message);
KESTREL_EXPORT uint8_t isAppInstalled(const char* specifier);
KESTREL_EXPORT uint8_t isAppRunning(const char* specifier);
/* *focus non-zero: bring a running instance forward instead of starting another. */
KESTREL_EXPORT uint8_t launchApp(const char* specifier, uint8_t* focus, const char* commandLine);
/* Path length in UTF-16 units without the terminator; 0 when there is none. */
KESTREL_EXPORT int32_t getAppPathLen(const char* specifier);
/* Writes a terminated path into buffer; *capacity counts units, terminator included. */
KESTREL_EXPORT void getAppPath(const char* specifier, char16_t* buffer, int32_t* capacity);
KESTREL_EXPORT int32_t getProcessId(const char* specifier);

#ifdef __cplusplus
} /* extern "C" */
#endif

TRELLIS_STATIC_ASSERT(sizeof(KestrelMessage) == 40, "KestrelMessage is 40 bytes");
TRELLIS_STATIC_ASSERT(offsetof(KestrelMessage, messageName) == 0, "KestrelMessage.messageName");
TRELLIS_STATIC_ASSERT(offsetof(KestrelMessage, payload) == 8, "KestrelMessage.payload");
TRELLIS_STATIC_ASSERT(offsetof(KestrelMessage, peerAppID) == 16, "KestrelMessage.peerAppID");
TRELLIS_STATIC_ASSERT(offsetof(KestrelMessage, peerAppVersion) == 24, "KestrelMessage.peerAppVersion");
TRELLIS_STATIC_ASSERT(offsetof(KestrelMessage, skipServiceForward) == 32,
                      "KestrelMessage.skipServiceForward");

#endif /* TRELLIS_KESTREL_WRAPPER_H */
