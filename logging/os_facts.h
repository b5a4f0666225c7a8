// OsFacts: the raw texts from which the log header describes the running
// system (os-release, uname), and their reading into a display name and
// kernel version numbers. Used by buildLogHeader once at start-up; stateless.
#pragma once

#include <cstdint>
#include <string>

#include "logging/log_env.h"

namespace brio {

struct OsFacts {
    std::string osRelease;   // text of /etc/os-release (else /usr/lib/os-release); "" if unreadable
    std::string kernelName;  // uname sysname, "" when uname failed
    std::string kernelRelease;  // uname release, "" when uname failed
};

struct KernelVersion {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
    std::string build;  // first run of digits after the three numbers, "" if none
};

// From the env: the os-release text and uname.
OsFacts readOsFacts(LogEnv& env);

// The unquoted value of the last `key=value` line of an os-release text;
// "" when the key is absent.
std::string osReleaseValue(const std::string& osRelease, const std::string& key);

// PRETTY_NAME, else the kernel name, else "UNKNOWN". UTF-8.
std::string osDisplayName(const OsFacts& facts);

// "6.1.0-40-amd64" → 6, 1, 0, "40". Missing numbers are 0.
KernelVersion parseKernelRelease(const std::string& release);

}  // namespace brio
