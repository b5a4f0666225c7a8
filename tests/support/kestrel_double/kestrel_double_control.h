/*
 * Control API of the messaging-library double (libKestrelWrapper.so built
 * from tests/support/kestrel_double/): tests configure its answers, read the
 * calls it recorded and make it deliver messages to the registered callback.
 * Resolve these with dlsym on the same loaded copy that Trellis loads (a
 * dlopen of the same full path returns that copy). Every function is
 * thread-safe; none may be called from inside a call visitor.
 */
#ifndef TRELLIS_TESTS_KESTREL_DOUBLE_CONTROL_H
#define TRELLIS_TESTS_KESTREL_DOUBLE_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#include "trellis/kestrel_wrapper.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KESTREL_DOUBLE_EXPORT __attribute__((visibility("default")))

/* Which entry point a recorded call went to. */
enum KestrelDoubleCallKind {
    KESTREL_DOUBLE_INITIALIZE = 1,
    KESTREL_DOUBLE_CLOSE,
    KESTREL_DOUBLE_SEND_MESSAGE,
    KESTREL_DOUBLE_IS_APP_INSTALLED,
    KESTREL_DOUBLE_IS_APP_RUNNING,
    KESTREL_DOUBLE_LAUNCH_APP,
    KESTREL_DOUBLE_GET_APP_PATH_LEN,
    KESTREL_DOUBLE_GET_APP_PATH,
    KESTREL_DOUBLE_GET_PROCESS_ID,
    KESTREL_DOUBLE_SET_ROUTE_SOURCE /* the route_source build only */
};

/*
 * One recorded call, as a view into the double's own copies; valid only
 * inside the visitor. A text pointer is null exactly when the caller passed
 * null. Fields that the call's kind does not use are zero.
 */
typedef struct KestrelDoubleCall {
    int32_t kind;      /* KestrelDoubleCallKind */
    uint64_t threadId; /* gettid() of the calling thread */
    /* initializeKestrel */
    HostLogFn log;
    const char* applicationID;
    KestrelCallback callback;
    /* sendMessage; messageGiven is 0 when the record pointer itself was null */
    uint8_t messageGiven;
    const char16_t* messageName;
    const char16_t* payload;
    const char* peerAppID;
    const char* peerAppVersion;
    uint8_t skipServiceForward;
    /* the six queries */
    const char* specifier;
    /* launchApp; focusGiven is 0 when the focus pointer was null */
    uint8_t focusGiven;
    uint8_t focus;
    const char* commandLine;
    /* getAppPath; capacity as it stood on entry */
    uint8_t bufferGiven;
    uint8_t capacityGiven;
    int32_t capacity;
    /* setKestrelRouteSource */
    KestrelRouteSourceFn routeSource;
} KestrelDoubleCall;

typedef void (*KestrelDoubleCallVisitor)(const KestrelDoubleCall* call, void* context);

/* What getAppPath does with the caller's buffer. */
enum KestrelDoubleAppPathMode {
    /* Writes the configured path, cut to capacity - 1 units, and a terminator. */
    KESTREL_DOUBLE_PATH_WRITE = 0,
    /* Leaves the buffer as it was. */
    KESTREL_DOUBLE_PATH_LEAVE_UNWRITTEN,
    /* Fills all `capacity` units, the path then '#', with no terminator. */
    KESTREL_DOUBLE_PATH_FILL_UNTERMINATED
};

/* What the delivery functions answer when no callback is there to call. */
#define KESTREL_DOUBLE_NOT_DELIVERED INT32_MIN

/* The background delivery thread's progress. */
typedef struct KestrelDoubleDeliveryStats {
    uint64_t delivered;   /* callback calls made by the thread */
    uint64_t zeroResults; /* of those, how many answered 0 */
    uint64_t nonZeroResults;
    int32_t lastResult;
    uint8_t running;   /* the thread exists and has not ended */
    uint8_t finished;  /* it delivered its whole list */
    uint64_t threadId; /* gettid() of the thread; 0 before the first start */
} KestrelDoubleDeliveryStats;

/*
 * Stops the delivery thread, waits for deliveries in progress on other
 * threads, then forgets every record, the callbacks, the log function and
 * all configuration (back to the defaults below).
 */
KESTREL_DOUBLE_EXPORT void kestrelDouble_reset(void);

/* Forgets the recorded calls only. */
KESTREL_DOUBLE_EXPORT void kestrelDouble_clearCalls(void);

/* Recorded calls, oldest first. The visitor runs under the double's lock. */
KESTREL_DOUBLE_EXPORT size_t kestrelDouble_callCount(void);
KESTREL_DOUBLE_EXPORT void kestrelDouble_visitCalls(KestrelDoubleCallVisitor visitor,
                                                    void* context);

/* Answers; the defaults are 0 / no / empty. */
KESTREL_DOUBLE_EXPORT void kestrelDouble_setInitializeResult(int32_t result);
/* The result of sendMessage for every peer without its own result. */
KESTREL_DOUBLE_EXPORT void kestrelDouble_setSendResult(int32_t result);
/* The result of sendMessage for one peerAppID (UTF-8, compared bytewise). */
KESTREL_DOUBLE_EXPORT void kestrelDouble_setSendResultForPeer(const char* peerAppID,
                                                              int32_t result);
KESTREL_DOUBLE_EXPORT void kestrelDouble_setIsAppInstalled(uint8_t answer);
KESTREL_DOUBLE_EXPORT void kestrelDouble_setIsAppRunning(uint8_t answer);
KESTREL_DOUBLE_EXPORT void kestrelDouble_setLaunchApp(uint8_t answer);
KESTREL_DOUBLE_EXPORT void kestrelDouble_setAppPathLen(int32_t length);
/* mode: KestrelDoubleAppPathMode; path may be null (taken as empty). */
KESTREL_DOUBLE_EXPORT void kestrelDouble_setAppPath(int32_t mode, const char16_t* path);
KESTREL_DOUBLE_EXPORT void kestrelDouble_setProcessId(int32_t id);

/*
 * 1 (the default): closeKestrel waits for deliveries still running on other
 * threads. 0: it returns at once, as a library would that does not wait, so
 * a callback can still be inside Trellis after closeKestrel. reset restores 1.
 */
KESTREL_DOUBLE_EXPORT void kestrelDouble_setCloseWaits(uint8_t waits);

/*
 * The next sendMessage to `targetAppID` delivers this message to the
 * callback on the sender's thread before it returns, once: an application
 * answering at once. reset forgets it.
 */
KESTREL_DOUBLE_EXPORT void kestrelDouble_deliverOnSendTo(const char* targetAppID,
                                                         const char16_t* messageName,
                                                         const char16_t* payload,
                                                         const char* peerAppID,
                                                         const char* peerAppVersion);

/* 1 while a callback is registered (after a successful initializeKestrel, before closeKestrel). */
KESTREL_DOUBLE_EXPORT uint8_t kestrelDouble_hasCallback(void);

/*
 * Calls the registered callback on the caller's thread with a record built
 * from copies of the given texts (a null text stays null) and returns its
 * result; KESTREL_DOUBLE_NOT_DELIVERED without a registered callback.
 */
KESTREL_DOUBLE_EXPORT int32_t kestrelDouble_deliver(const char16_t* messageName,
                                                    const char16_t* payload, const char* peerAppID,
                                                    const char* peerAppVersion,
                                                    uint8_t skipServiceForward);
/* Calls the registered callback with a null record pointer. */
KESTREL_DOUBLE_EXPORT int32_t kestrelDouble_deliverNull(void);
/*
 * Misbehaves: calls the last callback ever registered, even after
 * closeKestrel (or a failed initializeKestrel). The code behind it must still
 * be loaded.
 */
KESTREL_DOUBLE_EXPORT int32_t kestrelDouble_deliverAfterClose(const char16_t* messageName,
                                                              const char16_t* payload,
                                                              const char* peerAppID,
                                                              const char* peerAppVersion,
                                                              uint8_t skipServiceForward);

/*
 * Logs `text` through the log function given to initializeKestrel, on the
 * caller's thread, with source "KestrelWrapper", category "KestrelDouble",
 * empty extras and the format "%s". 0 when logged, 1 without a log function.
 */
KESTREL_DOUBLE_EXPORT int32_t kestrelDouble_log(int32_t level, const char16_t* text);

/*
 * Starts the double's own delivery thread: it delivers `count` copies of
 * `messages` in order, the whole list `rounds` times (0: until stopped),
 * through the registered callback, and ends early when the callback goes
 * away. 0 when started; 1 without a registered callback, with an empty list,
 * or while a thread is running.
 */
KESTREL_DOUBLE_EXPORT int32_t kestrelDouble_startDelivery(const KestrelMessage* messages,
                                                          size_t count, uint64_t rounds);
/* Blocks until the thread has made `count` deliveries or ended; returns the deliveries made. */
KESTREL_DOUBLE_EXPORT uint64_t kestrelDouble_waitForDeliveries(uint64_t count);
/* Blocks until the thread has ended and joins it; on the thread itself it returns at once. */
KESTREL_DOUBLE_EXPORT void kestrelDouble_waitForDeliveryEnd(void);
/*
 * Asks the thread to end after its current delivery and joins it. From a
 * callback on the thread itself (as closeKestrel does) it only asks; the
 * thread is joined by the next start, wait, stop or reset.
 */
KESTREL_DOUBLE_EXPORT void kestrelDouble_stopDelivery(void);
KESTREL_DOUBLE_EXPORT void kestrelDouble_deliveryStats(KestrelDoubleDeliveryStats* stats);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TRELLIS_TESTS_KESTREL_DOUBLE_CONTROL_H */
