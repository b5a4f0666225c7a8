// The application queries of the messaging library: installation and path
// from desktop entries (desktop_entries.h), running state and process id from
// the bus (who owns the application's name), and launching. Any thread.
#pragma once

#include <sys/types.h>

#include <string>

namespace kestrel {

// A matching desktop entry exists and its program can be run.
bool appIsInstalled(const char* specifier);
// The program of that entry, UTF-16; empty when there is none.
std::u16string appPath(const char* specifier);
// Some participant owns the application's name.
bool appIsRunning(const char* specifier);
// The process id of that participant; 0 when it is not running.
pid_t appProcessId(const char* specifier);
// With `focus` and a running instance: asks that instance to come forward
// (it receives a "kestrel.Activate" message whose payload is the command
// line). Otherwise starts the entry's program with `commandLine` split into
// arguments (command_line.h). True when the request was handed over or the
// program was started.
bool launchApplication(const char* specifier, bool focus, const char* commandLine);

}  // namespace kestrel
