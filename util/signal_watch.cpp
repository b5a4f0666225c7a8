// The signal descriptor of the command-line programs.
#include "util/signal_watch.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace trellis {

SignalWatch::SignalWatch() {
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    fd = signalfd(-1, &set, SFD_CLOEXEC);
}

SignalWatch::~SignalWatch() {
    if (fd >= 0) close(fd);
}

}  // namespace trellis
