// The services trellis-host offers Trellis (the InitializationStructure
// entries): the send function, which prints every command Trellis sends as
// one line and answers it, and the log function, which prints log records.
// Every text Trellis or a peer hands over is printed with the reversible
// escape of control characters and backslashes (util/control_escape.h), so
// none starts a line of its own or drives a terminal; the log function gets
// the records as they are and escapes them only to print.
// Trellis may call both from the messaging library's thread while the host's
// thread prints too; every line is written whole under one mutex. When a
// stream is the journal's (JOURNAL_STREAM), each line starts with its syslog
// priority; when standard error is, its lines go to the journal's native
// socket as records with fields (PRIORITY, MESSAGE, SYSLOG_IDENTIFIER, the
// TRELLIS_* fields of a log record, TRELLIS_APP_ID, TID), and a record the
// journal does not take is written as the plain line. A write that fails (a
// reader that went away) is reported once on standard error and the host
// goes on. Set up once before initialize.
#pragma once

#include <string>

#include "trellis/trellis_host.h"

namespace trellis {

struct ServiceSettings {
    std::string label;         // printed at the start of every line
    std::string relativeName;  // the "GetAppletRelation" answer
    std::string relativeVersion;
    int logLevel = 30;  // lowest level printed
    std::string appID;  // TRELLIS_APP_ID of the journal records
};

// Also looks whether standard output and error are the journal's (and, for
// standard error, opens the native socket: service_manager.h).
void configureServices(const ServiceSettings& settings);

// The structure for initialize; with `withLog` false its logCallback is null.
InitializationStructure hostServices(bool withLog);

// Prints one line on standard output, prefixed with the label.
void printLine(const std::string& text);
// Prints one line on standard error, prefixed with the label.
void printError(const std::string& text);

// The "GetAppletRelation" answer document for the configured relative.
std::string relationAnswer();

}  // namespace trellis
