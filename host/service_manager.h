// What trellis-host tells the service manager it runs under (systemd's user
// instance): readiness and stopping through the notify protocol, and how its
// lines reach the journal. The notify socket is taken out of the environment
// at start-up, so that applications the host launches do not inherit it.
// Call takeNotifySocket once, before any thread starts; the rest from any
// thread.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// Reads NOTIFY_SOCKET and removes it from the environment. Without it the
// notify calls below do nothing.
void takeNotifySocket();

// One notify datagram ("READY=1\nSTATUS=..."); false when there is a socket
// and the datagram could not be sent.
bool notifyServiceManager(const std::string& state);

// Whether `fd` is the stream that JOURNAL_STREAM ("DEVICE:INODE") names: the
// journal reads it, and a "<N>" prefix gives a line its syslog priority.
bool isJournalStream(int fd);

// The syslog priority of a log level as a line prefix, sd-daemon's
// convention: "<3>" for ERROR and above, "<4>" WARN, "<6>" INFO, "<7>" DEBUG
// and TRACE.
const char* journalPrefix(int32_t level);

}  // namespace host
