/*
 * trellis_host.h: the host ABI of Trellis. A host process ("Core") loads the
 * applet library libTrellis.so with dlopen, hands it its services in an
 * InitializationStructure and drives it through three exported functions,
 * initialize, processMessage and finalize. Hosts, the library itself, the
 * messaging library and the tests include this one header, from C (C11) or
 * C++; it declares every type that crosses the host boundary.
 *
 * Conventions that hold for everything below:
 * - A text is a NUL-terminated UTF-16 string (const char16_t*, little-endian
 *   code units). A text passed into a call is borrowed for that call only:
 *   whoever receives it copies what it keeps.
 * - A flag is one byte: writers store 0 or 1, readers take any non-zero byte
 *   as true.
 * - The layout is the 64-bit one (LP64, x86-64): pointers are 8 bytes; the
 *   sizes and offsets are checked at compile time at the end of this file.
 * - Nothing is thrown across any function of this ABI; failures are results.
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

/*
 * Log levels, shared by the host's log function, every part of Trellis, the
 * messaging library and Trellis's own log file. Larger is more severe. Trellis
 * logs at TRACE to ERROR; what the host keeps is its own choice.
 */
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
 * The host's log function, given to initialize() as
 * InitializationStructure.logCallback and handed on to the messaging library.
 *
 * level     one of the TRELLIS_LOG_* values.
 * source    who logs: "Trellis" for the library's own parts, "BRIOUtils" for
 *           its utility classes; the messaging library names itself.
 * category  the component, for example "TrellisExternal", "MessageRouter",
 *           "KestrelWrapperInterface", "XMLParser".
 * extra1, extra2  always empty texts from Trellis.
 * format    a printf-style UTF-16 format followed by its arguments, read as
 *           the wide printf of the platform Trellis comes from: %s and %ls take
 *           a const char16_t* (null prints "(null)"), %hs and %S a UTF-8
 *           const char*, %c one UTF-16 unit; %d %i %u %x %X %o %p %e %f %g %%
 *           with flags, width, precision, '*' and the length modifiers
 *           hh h l ll z j t (l is 64-bit) and I64, as C printf writes them.
 *
 * It may be called on any thread: the host's calling thread, or the
 * messaging library's delivery thread. The result is ignored. It must not
 * call back into Trellis.
 */
typedef int (*HostLogFn)(int32_t level, const char16_t* source, const char16_t* category,
                         const char16_t* extra1, const char16_t* extra2, const char16_t* format,
                         ...);

/*
 * A release function: frees one answer text that its owner handed out.
 * Both directions have one slot:
 * - sendToHost: a host may store one in the slot that Trellis passes; Trellis
 *   then calls it exactly once, with the answer pointer, after copying the
 *   answer.
 * - processMessage: Trellis stores null in the host's slot, except for the
 *   answers of "getAppPathLen", "getAppPath" and "getProcessId" that are not
 *   the empty text, which are allocated for the call: then it stores the
 *   function that frees them, which the host calls once with the answer (and
 *   before it unloads the library, where the function lives).
 */
typedef void (*HostReleaseFn)(const char16_t* answer);

/*
 * One command in its flat form: the block in which the host gives a command
 * to processMessage, and in which Trellis gives one to sendToHost. The block
 * and its texts belong to whoever built it and live for the one call they
 * are passed to.
 *
 * The nine texts from targetType to xmlData must all be non-null in a block
 * given to processMessage (an empty text is fine); requestID may be null.
 * Trellis always writes version 3 and reads versions 1 to 3; the fields that
 * a higher version than the block's adds are not read (they count as empty
 * texts and false flags), so a host built for version 1 may leave them out.
 */
typedef struct CommandArgs {
    int32_t version;                  /* layout version: 1, 2 or 3 */
    const char16_t* targetType;       /* kind of addressee: "Core", "Container" or "Applet" */
    const char16_t* targetID;         /* id of the addressed applet or application */
    const char16_t* targetVersion;    /* its version */
    const char16_t* targetInstanceID; /* its instance */
    const char16_t* sourceID;         /* id of the sender */
    const char16_t* sourceVersion;    /* the sender's version */
    const char16_t* sourceInstanceID; /* the sender's instance */
    const char16_t* message;          /* the message type (name), compared exactly */
    const char16_t* xmlData;          /* the payload, usually XML markup */
    uint8_t isAsync;                  /* asks the host for asynchronous delivery */
    uint8_t enableLog;                /* carried to the host; Trellis's default is 1 */
    uint8_t mainThread;               /* the receiving applet wants its main thread */
    const char16_t* requestID;        /* version 2 and later; null counts as empty */
    uint8_t routedDelivery;           /* version 2 and later: a message from an external application
                                         that Trellis delivers to an applet registered for its type */
    uint8_t externalOrigin;           /* version 3: a command an external application sent in a
                                         command envelope ("vtsc.core.AppletMessage") */
    uint8_t reservedFlag;             /* version 3: carried unchanged, never set by Trellis */
} CommandArgs;

/*
 * The sixteen fields of a command, listed once for code that handles each in
 * turn (a host's own command type, its copies and readings of a block), in
 * CommandArgs order: the ten texts, then the six flags. Each entry is
 * X(name, since, fresh): the CommandArgs field, the first layout version
 * that holds it, and its value in a fresh command (Trellis's defaults), a
 * UTF-8 string literal for a text and 0 or 1 for a flag.
 */
#define TRELLIS_COMMAND_TEXT_FIELDS(X) \
    X(targetType, 1, "Invalid")        \
    X(targetID, 1, "")                 \
    X(targetVersion, 1, "")            \
    X(targetInstanceID, 1, "")         \
    X(sourceID, 1, "")                 \
    X(sourceVersion, 1, "")            \
    X(sourceInstanceID, 1, "")         \
    X(message, 1, "")                  \
    X(xmlData, 1, "")                  \
    X(requestID, 2, "")
#define TRELLIS_COMMAND_FLAG_FIELDS(X) \
    X(isAsync, 1, 0)                   \
    X(enableLog, 1, 1)                 \
    X(mainThread, 1, 0)                \
    X(routedDelivery, 2, 0)            \
    X(externalOrigin, 3, 0)            \
    X(reservedFlag, 3, 0)

/*
 * Whether a block of layout `version` holds a field that layout `since`
 * added: a later field only from its own version on, the version-1 fields
 * in every block.
 */
#define TRELLIS_COMMAND_HOLDS(version, since) ((since) == 1 || (version) >= (since))

/*
 * The host's send function: every command Trellis sends to the host, its
 * applets or its container. `command` and its texts belong to Trellis and
 * are valid only during the call; empty source fields have already been
 * filled with Trellis's own identity from the start-up document (appletID,
 * appletVersion, appletInstanceID). The copy of a host command that goes to
 * each host applet registered for its type is such a command: its source
 * fields are left empty, so it names Trellis, not the applet that gave the
 * command to processMessage.
 *
 * Trellis stores null in *release before the call. The host answers with a
 * text (or null, which counts as the empty text); if it stores a release
 * function in *release, Trellis calls it once with the answer after copying
 * it. Called on the host's thread inside processMessage, or on the messaging
 * library's thread for messages from external applications; a host that
 * wants its applets served on one thread queues the command there (see
 * mainThread and isAsync) and answers at once.
 */
typedef const char16_t* (*HostSendFn)(CommandArgs* command, HostReleaseFn* release);

/*
 * The host's services, passed to initialize() by pointer: five pointer-sized
 * entries. Trellis copies the entries it keeps during initialize(); the
 * structure itself need not outlive the call.
 */
typedef struct InitializationStructure {
    void* hostEntry0;      /* not read */
    HostSendFn sendToHost; /* every send to the host; null: sends answer the empty text */
    HostLogFn logCallback; /* null: Trellis writes its own log file */
    void* hostEntry3;      /* stored, never called */
    void* hostEntry4;      /* stored, never called */
} InitializationStructure;

/* The three exports as pointer types, for hosts that resolve them with dlsym. */
typedef int32_t (*TrellisInitializeFn)(const char16_t* xmlData,
                                       InitializationStructure* InitializationStructureRef);
typedef const char16_t* (*TrellisProcessMessageFn)(CommandArgs* args, HostReleaseFn* release);
typedef int32_t (*TrellisFinalizeFn)(void);

#if defined(TRELLIS_BUILDING_LIBRARY)
#define TRELLIS_EXPORT __attribute__((visibility("default")))
#else
#define TRELLIS_EXPORT
#endif

/*
 * Starts Trellis. `xmlData` is the start-up document, a CommandLineArguments
 * XML text: its attributes ApplicationID (the id under which Trellis joins
 * the messaging library) and IsServiceInstance ("1": this Trellis keeps the
 * external applications' registrations), and its child elements appletID,
 * appletVersion, appletInstanceID, appletDIR and isHighDPI ("1" or not). A
 * missing item stays empty (or false).
 *
 * Without a logCallback Trellis first sets up its own log file. It then
 * builds its applet, loads libKestrelWrapper.so from its own folder and
 * starts it under ApplicationID. Returns 0 on success, 1 on failure (a null
 * argument, or a messaging library that could not be loaded or started);
 * what a failed start built stays, the host may still route what works and
 * must still call finalize(). A second call reuses the running applet.
 * Call it before any other export, on one thread at a time.
 */
TRELLIS_EXPORT int32_t initialize(const char16_t* xmlData,
                                  InitializationStructure* InitializationStructureRef);

/*
 * Gives Trellis one command and answers it. When `release` is not null,
 * Trellis stores in *release null, or for an allocated answer (below) the
 * function that frees it. Answers:
 *   "InvalidArguments"  `args` or one of its nine texts is null;
 *   "Undefined"         not initialised, or the command could not be routed;
 *   "Success"           routed (also every call after a "ShuttingDown");
 *   "1" / "0" / ""      the queries isAppInstalled, isAppRunning, launchApp
 *                       ("" when the messaging library is missing);
 *   a path or a number  getAppPath / getAppPathLen (both the path) and
 *                       getProcessId (decimal), "" when unknown.
 * The constant answers belong to Trellis and live while the library is
 * loaded. A path or process-id answer (other than "") is allocated for the
 * call: with a slot it is the host's, freed by calling *release once with it
 * before the library is unloaded; without a slot Trellis keeps it until 256
 * more of them were given or finalize() runs. Call it from one host thread at
 * a time; messages from external applications are handled meanwhile on the
 * messaging library's thread. It may call sendToHost and logCallback before
 * it returns.
 */
TRELLIS_EXPORT const char16_t* processMessage(CommandArgs* args, HostReleaseFn* release);

/*
 * Stops Trellis: closes and unloads the messaging library (after it returns
 * no message arrives any more), empties the route tables and frees the
 * applet. Always 0. Call it once no other thread is inside processMessage;
 * initialize() may follow again. Trellis's own log file stays open until the
 * process ends.
 */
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
TRELLIS_STATIC_ASSERT(offsetof(CommandArgs, targetInstanceID) == 32,
                      "CommandArgs.targetInstanceID");
TRELLIS_STATIC_ASSERT(offsetof(CommandArgs, sourceID) == 40, "CommandArgs.sourceID");
TRELLIS_STATIC_ASSERT(offsetof(CommandArgs, sourceVersion) == 48, "CommandArgs.sourceVersion");
TRELLIS_STATIC_ASSERT(offsetof(CommandArgs, sourceInstanceID) == 56,
                      "CommandArgs.sourceInstanceID");
TRELLIS_STATIC_ASSERT(offsetof(CommandArgs, message) == 64, "CommandArgs.message");
TRELLIS_STATIC_ASSERT(offsetof(CommandArgs, xmlData) == 72, "CommandArgs.xmlData");
TRELLIS_STATIC_ASSERT(offsetof(CommandArgs, isAsync) == 80, "CommandArgs.isAsync");
TRELLIS_STATIC_ASSERT(offsetof(CommandArgs, enableLog) == 81, "CommandArgs.enableLog");
TRELLIS_STATIC_ASSERT(offsetof(CommandArgs, mainThread) == 82, "CommandArgs.mainThread");
TRELLIS_STATIC_ASSERT(offsetof(CommandArgs, requestID) == 88, "CommandArgs.requestID");
TRELLIS_STATIC_ASSERT(offsetof(CommandArgs, routedDelivery) == 96, "CommandArgs.routedDelivery");
TRELLIS_STATIC_ASSERT(offsetof(CommandArgs, externalOrigin) == 97, "CommandArgs.externalOrigin");
TRELLIS_STATIC_ASSERT(offsetof(CommandArgs, reservedFlag) == 98, "CommandArgs.reservedFlag");
TRELLIS_STATIC_ASSERT(sizeof(InitializationStructure) == 40,
                      "InitializationStructure is five pointers");
TRELLIS_STATIC_ASSERT(offsetof(InitializationStructure, sendToHost) == 8, "sendToHost");
TRELLIS_STATIC_ASSERT(offsetof(InitializationStructure, logCallback) == 16, "logCallback");
TRELLIS_STATIC_ASSERT(offsetof(InitializationStructure, hostEntry3) == 24, "hostEntry3");
TRELLIS_STATIC_ASSERT(offsetof(InitializationStructure, hostEntry4) == 32, "hostEntry4");

#endif /* TRELLIS_TRELLIS_HOST_H */
