/* trellis_host.h alone, from C11: a host's view of the types and exports. */
#include "trellis/trellis_host.h"

/* Static storage keeps the text valid after answerNothing returns, which is what allows it to give
   no release function. */
static const char16_t emptyText[] = u"";

static const char16_t* answerNothing(CommandArgs* command, HostReleaseFn* release) {
    (void)command;
    *release = NULL;
    return emptyText;
}

/* The field lists name every field of CommandArgs with its type, from C. */
#define CHECK_COUNT(name, since, fresh) +1
/* Each list entry expands to +1 after the leading 0, so the sum is the number of entries. */
_Static_assert(0 TRELLIS_COMMAND_TEXT_FIELDS(CHECK_COUNT) == 10, "ten texts");
_Static_assert(0 TRELLIS_COMMAND_FLAG_FIELDS(CHECK_COUNT) == 6, "six flags");

/* Reads command->version, so the caller must set it first. A text's fresh value is joined to u""
   as adjacent literals, so it has to be a string literal or nothing. */
static void freshCommand(CommandArgs* command) {
#define CHECK_TEXT(name, since, fresh) command->name = u"" fresh;
    TRELLIS_COMMAND_TEXT_FIELDS(CHECK_TEXT)
#define CHECK_FLAG(name, since, fresh) \
    command->name = TRELLIS_COMMAND_HOLDS(command->version, since) ? fresh : 0;
    TRELLIS_COMMAND_FLAG_FIELDS(CHECK_FLAG)
}

int trellisHostCheckC(void);

int trellisHostCheckC(void) {
    InitializationStructure services = {NULL, answerNothing, NULL, NULL, NULL};
    CommandArgs command = {0};
    TrellisInitializeFn initializeFn = initialize;
    TrellisProcessMessageFn processMessageFn = processMessage;
    TrellisFinalizeFn finalizeFn = finalize;
    /* Must come before freshCommand, which gives 0 to flags that the version does not hold. */
    command.version = 3;
    freshCommand(&command);
    command.message = u"VTSC.Trellis.registerMsg";
    return (services.sendToHost != NULL) + (initializeFn != NULL) + (processMessageFn != NULL) +
           (finalizeFn != NULL) + (command.enableLog == 0) + TRELLIS_LOG_INFO;
}
