// Reading os-release (shell-style assignments, optionally quoted) and the
// kernel release from uname.
#include "logging/os_facts.h"

#include <limits>

namespace brio {
namespace {

// Collects raw facts about the system and picks values out of them. readOsFacts fetches the
// os-release text and the kernel names through LogEnv; osReleaseValue finds one key in that text,
// and osDisplayName builds on it. parseKernelRelease splits a release string into up to three
// numbers and a build text. The parsers report no errors: what they cannot find stays empty or is
// left as it was.
constexpr std::size_t kOsReleaseMaxBytes = 64 * 1024;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Double quotes allow the backslash escapes of the shell; single quotes none.
std::string unquote(const std::string& raw) {
    if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') {
        return raw.substr(1, raw.size() - 2);
    }
    // Text without a matching pair of quotes is returned whole, a stray quote included.
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') {
        return raw;
    }
    std::string value;
    for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
        const char next = raw[i + 1];
        // The bound on i + 2 keeps the closing quote from being taken as escaped, so in "a\" the
        // backslash stays as text. A backslash before any other character is kept as well.
        if (raw[i] == '\\' && i + 2 < raw.size() &&
            (next == '"' || next == '\\' || next == '$' || next == '`')) {
            ++i;
        }
        value.push_back(raw[i]);
    }
    return value;
}

// Reads a run of digits at `pos`, saturating at the largest 32-bit value.
int32_t readNumber(const std::string& text, std::size_t& pos) {
    int64_t value = 0;
    while (pos < text.size() && isDigit(text[pos])) {
        // Tested before each step, so the product fits easily in 64 bits. Once the value is too
        // large, further digits are skipped but pos still moves past them.
        if (value <= std::numeric_limits<int32_t>::max()) {
            value = value * 10 + (text[pos] - '0');
        }
        ++pos;
    }
    return value > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                       : static_cast<int32_t>(value);
}

// The build text as "%d" would write the number: no leading zeros.
std::string digitRunWithoutLeadingZeros(const std::string& text, std::size_t pos) {
    std::size_t end = pos;
    while (end < text.size() && isDigit(text[end])) {
        ++end;
    }
    // Stops before the last digit: "007" gives "7" and "000" gives "0".
    while (pos + 1 < end && text[pos] == '0') {
        ++pos;
    }
    return text.substr(pos, end - pos);
}

}  // namespace

OsFacts readOsFacts(LogEnv& env) {
    OsFacts facts;
    // The second path is read only when reading the first fails.
    if (!env.readFileHead("/etc/os-release", kOsReleaseMaxBytes, facts.osRelease)) {
        env.readFileHead("/usr/lib/os-release", kOsReleaseMaxBytes, facts.osRelease);
    }
    env.kernelNames(facts.kernelName, facts.kernelRelease);
    return facts;
}

std::string osReleaseValue(const std::string& osRelease, const std::string& key) {
    std::string value;
    std::size_t lineStart = 0;
    while (lineStart < osRelease.size()) {
        std::size_t lineEnd = osRelease.find('\n', lineStart);
        if (lineEnd == std::string::npos) {
            lineEnd = osRelease.size();
        }
        std::size_t pos = osRelease.find_first_not_of(" \t", lineStart);
        // The key must begin the line, after blanks, and be followed directly by the equals sign,
        // so NAME matches neither PRETTY_NAME= nor NAME_X=.
        if (pos != std::string::npos && pos < lineEnd &&
            osRelease.compare(pos, key.size(), key) == 0 && pos + key.size() < lineEnd &&
            osRelease[pos + key.size()] == '=') {
            const std::size_t valueStart = pos + key.size() + 1;
            std::size_t valueEnd = lineEnd;
            while (valueEnd > valueStart &&
                   (osRelease[valueEnd - 1] == '\r' || osRelease[valueEnd - 1] == ' ' ||
                    osRelease[valueEnd - 1] == '\t')) {
                --valueEnd;
            }
            // The search goes on to the end, so the last assignment of a key wins, as in a shell.
            value = unquote(osRelease.substr(valueStart, valueEnd - valueStart));
        }
        lineStart = lineEnd + 1;
    }
    return value;
}

std::string osDisplayName(const OsFacts& facts) {
    std::string name = osReleaseValue(facts.osRelease, "PRETTY_NAME");
    if (!name.empty()) {
        return name;
    }
    return facts.kernelName.empty() ? std::string("UNKNOWN") : facts.kernelName;
}

// "5.15.0-91-generic" gives 5, 15, 0 and build "91"; "6.1-rc2" sets only 6 and 1, with build "2".
KernelVersion parseKernelRelease(const std::string& release) {
    KernelVersion version;
    int32_t* const numbers[] = {&version.major, &version.minor, &version.patch};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < 3 && pos < release.size() && isDigit(release[pos]); ++i) {
        *numbers[i] = readNumber(release, pos);
        // A dot is passed only when a digit follows, so each round starts on a digit.
        if (i < 2 && pos + 1 < release.size() && release[pos] == '.' && isDigit(release[pos + 1])) {
            ++pos;
        } else {
            break;
        }
    }
    while (pos < release.size() && !isDigit(release[pos])) {
        ++pos;
    }
    if (pos < release.size()) {
        version.build = digitRunWithoutLeadingZeros(release, pos);
    }
    return version;
}

}  // namespace brio
