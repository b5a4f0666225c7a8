/* kestrel_wrapper.h alone, from C11: a messaging library's or an external
 * application's view of the record, the callback and the entry points. */
#include "trellis/kestrel_wrapper.h"

static int32_t onMessage(KestrelMessage* message) { return message == NULL ? 1 : 0; }

int kestrelWrapperCheckC(void);

int kestrelWrapperCheckC(void) {
    KestrelMessage message = {u"kestrel.SuiteMessage.vtsc.demo.Ping", NULL, "vtsc.demo.viewer", "", 0};
    KestrelCallback callback = onMessage;
    KestrelInitializeFn initializeFn = initializeKestrel;
    KestrelCloseFn closeFn = closeKestrel;
    KestrelSendMessageFn sendFn = sendMessage;
    KestrelIsAppInstalledFn installedFn = isAppInstalled;
    KestrelIsAppRunningFn runningFn = isAppRunning;
    KestrelLaunchAppFn launchFn = launchApp;
    KestrelGetAppPathLenFn pathLenFn = getAppPathLen;
    KestrelGetAppPathFn pathFn = getAppPath;
    KestrelGetProcessIdFn pidFn = getProcessId;
    return callback(&message) + (initializeFn != NULL) + (closeFn != NULL) + (sendFn != NULL) +
           (installedFn != NULL) + (runningFn != NULL) + (launchFn != NULL) + (pathLenFn != NULL) +
           (pathFn != NULL) + (pidFn != NULL);
}
