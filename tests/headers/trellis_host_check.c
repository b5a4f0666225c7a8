/* trellis_host.h alone, from C11: a host's view of the types and exports. */
#include "trellis/trellis_host.h"

static const char16_t emptyText[] = u"";

static const char16_t* answerNothing(CommandArgs* command, HostReleaseFn* release) {
    (void)command;
    *release = NULL;
    return emptyText;
}

int trellisHostCheckC(void);

int trellisHostCheckC(void) {
    InitializationStructure services = {NULL, answerNothing, NULL, NULL, NULL};
    CommandArgs command = {0};
    TrellisInitializeFn initializeFn = initialize;
    TrellisProcessMessageFn processMessageFn = processMessage;
    TrellisFinalizeFn finalizeFn = finalize;
    command.version = 3;
    command.message = u"VTSC.Trellis.registerMsg";
    return (services.sendToHost != NULL) + (initializeFn != NULL) + (processMessageFn != NULL) +
           (finalizeFn != NULL) + (command.enableLog == 0) + TRELLIS_LOG_INFO;
}
