/* kestrel_wrapper.h alone, from C11: a messaging library's or an external
 * application's view of the record, the callback and the entry points, and
 * of the optional route source with its sink. */
#include "trellis/kestrel_wrapper.h"

static int32_t onMessage(KestrelMessage* message) { return message == NULL ? 1 : 0; }

static int32_t writeRoutes(const KestrelRouteSink* sink) {
    sink->messageType(sink->context, "vtsc.demo.PageTurned");
    sink->hostApplet(sink->context, "vtsc.demo.reader", "1.0", "1", 0);
    sink->application(sink->context, "vtsc.demo.viewer", "2.0");
    return 0;
}

int kestrelWrapperCheckC(void);

int kestrelWrapperCheckC(void) {
    KestrelMessage message = {u"kestrel.SuiteMessage.vtsc.demo.Ping", NULL, "vtsc.demo.viewer", "",
                              0};
    KestrelCallback callback = onMessage;
    int resolved = 0;
    /* Each entry point converts to the pointer type the list names for it. */
#define KESTREL_CHECK_ENTRY_POINT(name, Fn) \
    {                                       \
        Fn slot = name;                     \
        resolved += slot != NULL;           \
    }
    KESTREL_ENTRY_POINTS(KESTREL_CHECK_ENTRY_POINT)
#undef KESTREL_CHECK_ENTRY_POINT
    {
        KestrelSetRouteSourceFn optional = setKestrelRouteSource;
        KestrelRouteSourceFn source = writeRoutes;
        resolved += optional != NULL && source != NULL;
    }
    return callback(&message) + resolved;
}
