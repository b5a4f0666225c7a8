// What trellis-host tells the service manager it runs under (systemd's user
// instance): readiness, stopping and the watchdog's keep-alive through the
// notify protocol, and how its lines reach the journal: as plain lines with
// a "<N>" priority on the journal's stream, or as records with fields
// through the journal's native protocol. The notify socket and the
// watchdog's settings are taken out of the environment at start-up, so that
// applications the host launches do not inherit them. Call
// takeServiceManagerSettings once, before any thread starts; the rest from
// any thread (a NativeJournal's send from one thread at a time).
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "util/unique_fd.h"

namespace trellis {

// Reads NOTIFY_SOCKET and the watchdog's WATCHDOG_USEC and WATCHDOG_PID, and
// removes all three from the environment. Without a notify socket the
// notify calls below do nothing and there is no watchdog.
void takeServiceManagerSettings();

// One notify datagram ("READY=1\nSTATUS=..."), never waiting: a socket whose
// queue is full loses the datagram. False when there is a socket and the
// datagram could not be sent.
bool notifyServiceManager(const std::string& state);

// The interval within which the service manager wants "WATCHDOG=1"; zero
// when it wants none.
std::chrono::microseconds watchdogInterval();

// Whether `fd` is the stream that JOURNAL_STREAM ("DEVICE:INODE") names: the
// journal reads it, and a "<N>" prefix gives a line its syslog priority.
bool isJournalStream(int fd);

// The syslog priority of a log level: 3 for ERROR and above, 4 WARN, 6 INFO,
// 7 DEBUG and TRACE.
int syslogPriority(int32_t level);
// The same as a line prefix, sd-daemon's convention: "<3>" ... "<7>".
const char* journalPrefix(int32_t level);

// One field of a journal record: an upper-case name and any bytes.
struct JournalField {
    std::string name;
    std::string value;
};

// The native protocol's datagram of a record: "NAME=value\n" for each field,
// or, for a value holding a line break, "NAME\n", its length as 64-bit
// little-endian, the value and "\n".
std::string journalDatagram(const std::vector<JournalField>& fields);

// The journal's native socket, /run/systemd/journal/socket, or the one
// $TRELLIS_HOST_JOURNAL_SOCKET names (tests stand a socket of their own there).
std::string journalSocketPath();

// A datagram socket to the journal's native socket.
class NativeJournal {
public:
    explicit NativeJournal(const std::string& socketPath);

    // Sends one record, waiting while the journal's queue is full, as
    // sd_journal_send does. False when the journal did not take it (no socket
    // at the path, nobody reading it, a record larger than a datagram): the
    // caller then writes the plain line.
    bool send(const std::vector<JournalField>& fields) const;

private:
    trellis::UniqueFd socket;
    sockaddr_un address{};
    socklen_t addressLength = 0;
};

}  // namespace trellis
