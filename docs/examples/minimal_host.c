/*
 * minimal_host.c: the smallest complete host of Trellis, in C11. It loads
 * libTrellis.so with dlopen, starts it with a start-up document and its two
 * services (a send function and a log function), registers one of its
 * applets for a message type, sends a command of that type, asks two
 * application queries, and stops Trellis again. See host-authors.md.
 *
 *   minimal_host [PATH/TO/libTrellis.so]
 *
 * Without an argument it loads TRELLIS_LIBRARY_PATH, given at build time
 * (the build files in this folder take it from the installed package).
 * Trellis joins the session bus ($DBUS_SESSION_BUS_ADDRESS) through the
 * messaging library beside it; without a bus initialize() fails.
 * Exits 0 when every step answered as expected.
 */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <trellis/trellis_host.h>

#ifndef TRELLIS_LIBRARY_PATH
#define TRELLIS_LIBRARY_PATH "libTrellis.so"
#endif

/* Trellis's three exports, resolved by name. */
typedef struct Trellis {
    void* handle;
    TrellisInitializeFn initialize;
    TrellisProcessMessageFn processMessage;
    TrellisFinalizeFn finalize;
} Trellis;

/* Set by the send function when the registered applet got its command. */
static volatile int appletGotHello = 0;

/* UTF-16 to UTF-8 for printing; a lone surrogate becomes U+FFFD. */
static void printUtf16(FILE* out, const char16_t* text) {
    if (text == NULL) {
        fputs("(null)", out);
        return;
    }
    while (*text != 0) {
        unsigned long c = *text++;
        if (c >= 0xD800 && c <= 0xDBFF && *text >= 0xDC00 && *text <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (*text++ - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            fputc((int)c, out);
        } else if (c < 0x800) {
            fputc((int)(0xC0 | (c >> 6)), out);
            fputc((int)(0x80 | (c & 0x3F)), out);
        } else if (c < 0x10000) {
            fputc((int)(0xE0 | (c >> 12)), out);
            fputc((int)(0x80 | ((c >> 6) & 0x3F)), out);
            fputc((int)(0x80 | (c & 0x3F)), out);
        } else {
            fputc((int)(0xF0 | (c >> 18)), out);
            fputc((int)(0x80 | ((c >> 12) & 0x3F)), out);
            fputc((int)(0x80 | ((c >> 6) & 0x3F)), out);
            fputc((int)(0x80 | (c & 0x3F)), out);
        }
    }
}

static int sameText(const char16_t* a, const char16_t* b) {
    if (a == NULL || b == NULL) return 0;
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

/*
 * Prints a UTF-16 printf-style format with its arguments, as Trellis means
 * them (trellis_host.h): %s takes UTF-16, %hs UTF-8, and the length
 * modifiers say how wide a number is. Flags, width and precision are read
 * and, to stay short, not applied.
 */
static void printUtf8(FILE* out, const char* text) { fputs(text != NULL ? text : "(null)", out); }

static void printUnit(FILE* out, char16_t unit) {
    const char16_t text[2] = {unit, 0};
    printUtf16(out, text);
}

static void printFormatted(FILE* out, const char16_t* format, va_list arguments) {
    for (const char16_t* at = format; *at != 0; ++at) {
        if (*at != u'%') {
            printUnit(out, *at);
            continue;
        }
        ++at;
        while (*at == u'-' || *at == u'+' || *at == u' ' || *at == u'#' || *at == u'0') ++at;
        for (; (*at >= u'0' && *at <= u'9') || *at == u'.' || *at == u'*'; ++at) {
            if (*at == u'*') (void)va_arg(arguments, int);
        }
        int narrow = 0;
        int wide = 0; /* l, ll, z, j, t and I64 are all 64-bit here */
        for (;; ++at) {
            if (*at == u'h') {
                narrow = 1;
            } else if (*at == u'l' || *at == u'z' || *at == u'j' || *at == u't') {
                wide = 1;
            } else if (at[0] == u'I' && at[1] == u'6' && at[2] == u'4') {
                wide = 1;
                at += 2;
            } else {
                break;
            }
        }
        switch (*at) {
            case u's':
                if (narrow) {
                    printUtf8(out, va_arg(arguments, const char*));
                } else {
                    printUtf16(out, va_arg(arguments, const char16_t*));
                }
                break;
            case u'S': printUtf8(out, va_arg(arguments, const char*)); break;
            case u'c': printUnit(out, (char16_t)va_arg(arguments, int)); break;
            case u'd':
            case u'i':
                fprintf(out, "%lld",
                        wide ? va_arg(arguments, long long) : (long long)va_arg(arguments, int));
                break;
            case u'u':
            case u'x':
            case u'X':
            case u'o': {
                const unsigned long long value =
                    wide ? va_arg(arguments, unsigned long long)
                         : (unsigned long long)va_arg(arguments, unsigned);
                fprintf(out,
                        *at == u'u'   ? "%llu"
                        : *at == u'o' ? "%llo"
                        : *at == u'x' ? "%llx"
                                      : "%llX",
                        value);
                break;
            }
            case u'p': fprintf(out, "%p", va_arg(arguments, void*)); break;
            case u'e':
            case u'f':
            case u'g': fprintf(out, "%g", va_arg(arguments, double)); break;
            case u'%': fputc('%', out); break;
            default: return; /* unknown: stop rather than misread the arguments */
        }
    }
}

/* The log function: prints records of INFO and above, on any thread. */
static int hostLog(int32_t level, const char16_t* source, const char16_t* category,
                   const char16_t* extra1, const char16_t* extra2, const char16_t* format, ...) {
    (void)extra1;
    (void)extra2;
    if (level < TRELLIS_LOG_INFO || format == NULL) return 0;
    va_list arguments;
    va_start(arguments, format);
    flockfile(stdout);
    printf("log %d ", (int)level);
    printUtf16(stdout, source);
    fputc('/', stdout);
    printUtf16(stdout, category);
    fputs(": ", stdout);
    printFormatted(stdout, format, arguments);
    fputc('\n', stdout);
    funlockfile(stdout);
    fflush(stdout);
    va_end(arguments);
    return 0;
}

/* Frees an answer of sendToHost once Trellis has copied it. */
static void releaseAnswer(const char16_t* answer) { free((void*)answer); }

static char16_t* copyText(const char16_t* text) {
    size_t length = 0;
    while (text[length] != 0) ++length;
    char16_t* copy = malloc((length + 1) * sizeof *copy);
    if (copy != NULL) memcpy(copy, text, (length + 1) * sizeof *copy);
    return copy;
}

/*
 * The send function: Trellis hands over every command for the host or its
 * applets here, on the host's thread or on the messaging library's. A host
 * delivers it to the applet that targetID names; this one prints it. The
 * answer is allocated to show the release slot; a constant text with a null
 * slot would do as well.
 */
static const char16_t* sendToHost(CommandArgs* command, HostReleaseFn* release) {
    flockfile(stdout);
    fputs("host received message=", stdout);
    printUtf16(stdout, command->message);
    fputs(" targetType=", stdout);
    printUtf16(stdout, command->targetType);
    fputs(" targetID=", stdout);
    printUtf16(stdout, command->targetID);
    fputs(" sourceID=", stdout);
    printUtf16(stdout, command->sourceID);
    fputs(" xmlData=", stdout);
    printUtf16(stdout, command->xmlData);
    printf(" isAsync=%d mainThread=%d routedDelivery=%d\n", command->isAsync != 0,
           command->mainThread != 0, command->version >= 2 && command->routedDelivery != 0);
    funlockfile(stdout);
    fflush(stdout);
    if (sameText(command->message, u"vtsc.example.Hello") &&
        sameText(command->targetID, u"vtsc.example.applet")) {
        appletGotHello = 1;
    }
    *release = releaseAnswer;
    return copyText(u"");
}

/* A command block with every text set; version 3 as Trellis writes it. */
static CommandArgs commandBlock(const char16_t* message, const char16_t* xmlData) {
    CommandArgs block;
    memset(&block, 0, sizeof block);
    block.version = 3;
    block.targetType = u"Applet";
    block.targetID = u"";
    block.targetVersion = u"";
    block.targetInstanceID = u"";
    block.sourceID = u"";
    block.sourceVersion = u"";
    block.sourceInstanceID = u"";
    block.message = message;
    block.xmlData = xmlData;
    block.enableLog = 1;
    block.requestID = u"";
    return block;
}

/* processMessage, printing and returning whether the answer was `expected`. */
static int ask(const Trellis* trellis, CommandArgs* block, const char16_t* expected) {
    HostReleaseFn release = NULL;
    const char16_t* answer = trellis->processMessage(block, &release);
    fputs("answer to ", stdout);
    printUtf16(stdout, block->message);
    fputs(": \"", stdout);
    printUtf16(stdout, answer);
    fputs("\"\n", stdout);
    fflush(stdout);
    /* Path and process-id answers come with the function that frees them. */
    if (release != NULL) release(answer);
    return expected == NULL || sameText(answer, expected);
}

/* dlsym into a function pointer without an object-to-function cast. */
static int resolve(void* handle, const char* name, void* function, size_t size) {
    void* symbol = dlsym(handle, name);
    if (symbol == NULL) return 0;
    memcpy(function, &symbol, size);
    return 1;
}

static int loadTrellis(const char* path, Trellis* trellis) {
    memset(trellis, 0, sizeof *trellis);
    trellis->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (trellis->handle == NULL) {
        fprintf(stderr, "minimal_host: %s\n", dlerror());
        return 0;
    }
    if (!resolve(trellis->handle, "initialize", &trellis->initialize, sizeof trellis->initialize) ||
        !resolve(trellis->handle, "processMessage", &trellis->processMessage,
                 sizeof trellis->processMessage) ||
        !resolve(trellis->handle, "finalize", &trellis->finalize, sizeof trellis->finalize)) {
        fprintf(stderr, "minimal_host: %s lacks an export of Trellis\n", path);
        dlclose(trellis->handle);
        return 0;
    }
    return 1;
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : TRELLIS_LIBRARY_PATH;
    Trellis trellis;
    printf("minimal_host: loading %s\n", path);
    if (!loadTrellis(path, &trellis)) return 1;

    /* Who this Trellis is: its application id on the bus, its role, and the
       applet identity it gives the commands it sends. */
    static const char16_t startup[] =
        u"<CommandLineArguments ApplicationID=\"vtsc.example.host\" IsServiceInstance=\"1\">"
        u"<appletID>vtsc.example.trellis</appletID><appletVersion>1.0.0.0</appletVersion>"
        u"<appletInstanceID>1</appletInstanceID><appletDIR>/usr/lib</appletDIR>"
        u"<isHighDPI>0</isHighDPI></CommandLineArguments>";
    InitializationStructure services = {NULL, sendToHost, hostLog, NULL, NULL};
    const int32_t started = trellis.initialize(startup, &services);
    printf("initialize: %d\n", (int)started);
    int ok = started == 0;

    /* An applet of this host registers for vtsc.example.Hello. */
    CommandArgs registration =
        commandBlock(u"VTSC.Trellis.registerMsg",
                     u"<msgTypes><msgType>vtsc.example.Hello</msgType></msgTypes>");
    registration.sourceID = u"vtsc.example.applet";
    registration.sourceVersion = u"1.0";
    registration.sourceInstanceID = u"1";
    ok &= ask(&trellis, &registration, u"Success");

    /* A command of that type reaches the applet through sendToHost; with no
       target application it also goes out to every external application. */
    CommandArgs hello = commandBlock(u"vtsc.example.Hello", u"<hello/>");
    ok &= ask(&trellis, &hello, u"Success");
    ok &= appletGotHello;

    /* Application queries, answered through the messaging library: this
       host's own Trellis is running under its application id. */
    CommandArgs running = commandBlock(u"isAppRunning", u"vtsc.example.host");
    ok &= ask(&trellis, &running, u"1");
    CommandArgs processId = commandBlock(u"getProcessId", u"vtsc.example.host");
    ok &= ask(&trellis, &processId, NULL);
    printf("own process id: %ld\n", (long)getpid());

    printf("finalize: %d\n", (int)trellis.finalize());
    dlclose(trellis.handle);
    puts(ok ? "minimal_host: done" : "minimal_host: FAILED");
    return ok ? 0 : 1;
}
