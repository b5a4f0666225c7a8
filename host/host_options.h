// The command line of trellis-host: which libTrellis.so to load, the
// identity written into its start-up document, where commands come from and
// how logs are shown. Parsing only (getopt_long, which keeps its place in
// globals: one thread, before any other starts). Value types.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace trellis {

// The defaults quoted here repeat the initializers of HostOptions, and the option names repeat the
// table in host_options.cpp. Nothing ties them together, so change them in step.
inline constexpr const char* kUsage =
    "usage: trellis-host [options]\n"
    "A value follows its option as the next word or after '=' (--name=LABEL); short options\n"
    "bundle (-sa ID); '--' ends the options.\n"
    "  --library PATH          libTrellis.so to load (default: ../libTrellis.so beside this program);\n"
    "                          libKestrelWrapper.so must sit beside it\n"
    "  -a, --app-id ID         ApplicationID of the start-up document (default vtsc.trellis.host)\n"
    "  -s, --service           run Trellis in the service role (IsServiceInstance=\"1\")\n"
    "  --service-app-id ID     the service's application id for the messaging library\n"
    "                          (sets KESTREL_SERVICE_APP_ID; with --service, default: --app-id)\n"
    "  --applet-id ID          appletID (default VTSC.Trellis)\n"
    "  --applet-version V      appletVersion (default 1.0.0.0)\n"
    "  --applet-instance I     appletInstanceID (default 1)\n"
    "  --applet-dir DIR        appletDIR (default: the library's folder)\n"
    "  --high-dpi              isHighDPI \"1\"\n"
    "  --relative-name N       relative_name answered to \"GetAppletRelation\"\n"
    "  --relative-version V    relative_version answered to \"GetAppletRelation\"\n"
    "  -f, --script FILE       read commands from FILE (default: standard input)\n"
    "  --stay                  after the last command, keep routing until SIGINT, SIGTERM or SIGHUP\n"
    "  --trellis-log           give Trellis no log function: it writes its own log file\n"
    "  --log-level N           print log records of level N and above (default 30)\n"
    "  --name LABEL            label of every printed line (default: the application id)\n"
    "  --version               print trellis-host's version and exit\n"
    "  -h, --help              print this help and exit\n"
    "\n"
    "Command lines (one per line; '#' starts a comment):\n"
    "  MESSAGE [FIELD=VALUE]...   a command; FIELD is one of targetType targetID\n"
    "      targetVersion targetInstanceID sourceID sourceVersion sourceInstanceID\n"
    "      requestID xmlData isAsync enableLog mainThread routedDelivery\n"
    "      externalOrigin reservedFlag version, or the short forms\n"
    "      to=TYPE[:ID[:VERSION[:INSTANCE]]]  from=ID[:VERSION[:INSTANCE]]  data=TEXT.\n"
    "      Words are split like a shell's, without expansions: quote with '...' or \"...\".\n"
    "  <command>...</command>     a command envelope on one line\n"
    "  !sleep MS                  pause\n"
    "  !quit                      finalize Trellis and exit\n"
    "\n"
    "Exit status: 0 after finalize, 1 when the library cannot be loaded or initialize\n"
    "fails, 2 for bad options or an unreadable script.\n";

// Starts out holding the defaults; the parser overwrites a field for each option it meets, so the
// last of a repeated option wins. An optional field keeps "not given" apart from a given empty
// value.
struct HostOptions {
    std::optional<std::string> library;
    // Never empty after a successful parse: "--app-id=" is refused. It also stands in for an unset
    // name.
    std::string appID = "vtsc.trellis.host";
    bool service = false;
    // When set, it replaces KESTREL_SERVICE_APP_ID even without --service. When unset, --service
    // writes appID there only if the variable is missing or empty; a different value already there
    // is kept and reported.
    std::optional<std::string> serviceAppID;
    std::string appletID = "VTSC.Trellis";
    std::string appletVersion = "1.0.0.0";
    std::string appletInstanceID = "1";
    std::optional<std::string> appletDIR;
    bool highDPI = false;
    std::string relativeName;
    std::string relativeVersion;
    // Unset means standard input. "-" has no special meaning: it is opened as a file of that name.
    std::optional<std::string> script;
    // Matters only when the input runs out; !quit or a signal ends the host regardless.
    bool stay = false;
    bool trellisLog = false;
    // The parser takes 0 to 1000. A record at the level itself is printed: with 30, level 29 is
    // dropped and 30 shown. With trellisLog set, no log function is handed over and this filters
    // nothing.
    int logLevel = 30;
    std::optional<std::string> name;
    // Acted on only after the whole command line has parsed, so "--help --bogus" still ends as a
    // usage error. With both flags set, help wins over version.
    bool help = false;
    bool version = false;
};

// On success options is set and error is empty; on failure options is nullopt and error holds the
// reason, without program name or newline, which main adds. Test options before reading it.
struct OptionsResult {
    std::optional<HostOptions> options;
    std::string error;
};

// `arguments` without the program's name. A failure's reason names the
// option as the user wrote it ("unknown option: --bogus", "-a needs a value").
OptionsResult parseHostOptions(const std::vector<std::string>& arguments);

// The line after a usage error's reason.
inline constexpr const char* kTryHelp = "Try 'trellis-host --help' for more information.\n";

}  // namespace trellis
