/*
 * The host ABI of Trellis: what a host process ("Core") passes to the applet
 * library libTrellis.so and what it gets back. Hosts, the library itself and
 * every test double include this one header; C and C++ alike.
 *
 * Texts are NUL-terminated UTF-16 (char16_t) strings, borrowed for one call.
 * Flags are bytes: writers put 0 or 1, readers take any non-zero byte as true.
 */
#ifndef TRELLIS_TRELLIS_HOST_H
#define TRELLIS_TRELLIS_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

/* Log levels shared by the host's log function and Trellis's own logger. */
enum {
    TRELLIS_LOG_TRACE = 10,
    TRELLIS_LOG_DEBUG = 20,
    TRELLIS_LOG_INFO = 30,
    TRELLIS_LOG_WARN = 40,
    TRELLIS_LOG_ERROR = 50,
    TRELLIS_LOG_FATAL = 60,
    TRELLIS_LOG_NONE = 70
};

/*
 * The host's log function. `format` is a printf-style UTF-16 format: %s takes
 * a const char16_t* (null prints "(null)"), %hs and %S a UTF-8 const char*,
 * %c a UTF-16 unit, %ls is %s; numbers as C printf writes them. The result is
 * ignored by Trellis.
 */
typedef int (*HostLogFn)(int32_t level, const char16_t* source, const char16_t* category,
                         const char16_t* extra1, const char16_t* extra2, const char16_t* format,
                         ...);

/* Frees an answer text that the host (or Trellis) handed out. */
typedef void (*HostReleaseFn)(const char16_t* answer);

/*
 * One command, flat. The block and its texts belong to whoever built it and
 * live for the one call they are passed to. Trellis writes version 3 and
 * reads 1 to 3; fields of a higher version than the block's are not read.
 */
typedef struct CommandArgs {
    int32_t version;                  /* layout version: 1, 2 or 3 */
    const char16_t* targetType;       /* "Core", "Container" or "Applet" */
    const char16_t* targetID;
    const char16_t* targetVersion;
    const char16_t* targetInstanceID;
    const char16_t* sourceID;
    const char16_t* sourceVersion;
    const char16_t* sourceInstanceID;
    const char16_t* message;          /* the message type */
    const char16_t* xmlData;          /* the payload */
    uint8_t isAsync;
    uint8_t enableLog;
    uint8_t mainThread;
    const char16_t* requestID;        /* version 2 and later; may be null */
    uint8_t routedDelivery;           /* version 2 and later */
    uint8_t externalOrigin;           /* version 3 */
    uint8_t reservedFlag;             /* version 3 */
} CommandArgs;

/*
 * The host's send function. Trellis stores null in *release before the call;
 * the host may store a function there, which Trellis calls once with the
 * answer after copying it. A null answer counts as the empty text.
 */
typedef const char16_t* (*HostSendFn)(CommandArgs* command, HostReleaseFn* release);

/* The host's services, given to initialize(). */
typedef struct InitializationStructure {
    void* hostEntry0;        /* not read */
    HostSendFn sendToHost;   /* every send to the host */
    HostLogFn logCallback;   /* null: Trellis writes its own log file */
    void* hostEntry3;        /* stored, never called */
    void* hostEntry4;        /* stored, never called */
} InitializationStructure;

/* The library's three exports and their pointer types for dlsym. */
typedef int32_t (*TrellisInitializeFn)(const char16_t* xmlData,
                                       InitializationStructure* InitializationStructureRef);
typedef const char16_t* (*TrellisProcessMessageFn)(CommandArgs* args, HostReleaseFn* release);
typedef int32_t (*TrellisFinalizeFn)(void);

#if defined(TRELLIS_BUILDING_LIBRARY)
#define TRELLIS_EXPORT __attribute__((visibility("default")))
#else
#define TRELLIS_EXPORT
#endif

/* 0 on success, 1 on failure. */
TRELLIS_EXPORT int32_t initialize(const char16_t* xmlData,
                                  InitializationStructure* InitializationStructureRef);
/* Answers the command; stores a release function (or null) in *release. */
TRELLIS_EXPORT const char16_t* processMessage(CommandArgs* args, HostReleaseFn* release);
/* Always 0. */
TRELLIS_EXPORT int32_t finalize(void);

#ifdef __cplusplus
} /* extern "C" */
#define TRELLIS_STATIC_ASSERT static_assert
#else
#define TRELLIS_STATIC_ASSERT _Static_assert
#endif

TRELLIS_STATIC_ASSERT(sizeof(void*) == 8, "Trellis's ABI is the 64-bit one");
TRELLIS_STATIC_ASSERT(sizeof(CommandArgs) == 104, "CommandArgs is 104 bytes");
TRELLIS_STATIC_ASSERT(offsetof(CommandArgs, version) == 0, "CommandArgs.version");
TRELLIS_STATIC_ASSERT(offsetof(CommandArgs, targetType) == 8, "CommandArgs.targetType");
TRELLIS_STATIC_ASSERT(offsetof(CommandArgs, targetID) == 16, "CommandArgs.targetID");
TRELLIS_STATIC_ASSERT(offsetof(CommandArgs, targetVersion) == 24, "CommandArgs.targetVersion");
TRELLIS_STATIC_ASSERT(offsetof(CommandArgs, targetInstanceID) == 32, "CommandArgs.targetInstanceID");
TRELLIS_STATIC_ASSERT(offsetof(CommandArgs, sourceID) == 40, "CommandArgs.sourceID");
TRELLIS_STATIC_ASSERT(offsetof(CommandArgs, sourceVersion) == 48, "CommandArgs.sourceVersion");
TRELLIS_STATIC_ASSERT(offsetof(CommandArgs, sourceInstanceID) == 56, "CommandArgs.sourceInstanceID");
TRELLIS_STATIC_ASSERT(offsetof(CommandArgs, message) == 64, "CommandArgs.message");
TRELLIS_STATIC_ASSERT(offsetof(CommandArgs, xmlData) == 72, "CommandArgs.xmlData");
TRELLIS_STATIC_ASSERT(offsetof(CommandArgs, isAsync) == 80, "CommandArgs.isAsync");
TRELLIS_STATIC_ASSERT(offsetof(CommandArgs, enableLog) == 81, "CommandArgs.enableLog");
TRELLIS_STATIC_ASSERT(offsetof(CommandArgs, mainThread) == 82, "CommandArgs.mainThread");
TRELLIS_STATIC_ASSERT(offsetof(CommandArgs, requestID) == 88, "CommandArgs.requestID");
TRELLIS_STATIC_ASSERT(offsetof(CommandArgs, routedDelivery) == 96, "CommandArgs.routedDelivery");
TRELLIS_STATIC_ASSERT(offsetof(CommandArgs, externalOrigin) == 97, "CommandArgs.externalOrigin");
TRELLIS_STATIC_ASSERT(offsetof(CommandArgs, reservedFlag) == 98, "CommandArgs.reservedFlag");
TRELLIS_STATIC_ASSERT(sizeof(InitializationStructure) == 40, "InitializationStructure is five pointers");
TRELLIS_STATIC_ASSERT(offsetof(InitializationStructure, sendToHost) == 8, "sendToHost");
TRELLIS_STATIC_ASSERT(offsetof(InitializationStructure, logCallback) == 16, "logCallback");
TRELLIS_STATIC_ASSERT(offsetof(InitializationStructure, hostEntry3) == 24, "hostEntry3");
TRELLIS_STATIC_ASSERT(offsetof(InitializationStructure, hostEntry4) == 32, "hostEntry4");

#endif /* TRELLIS_TRELLIS_HOST_H */
