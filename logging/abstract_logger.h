// AbstractLogger: the 28 logging operations of Trellis's own logger, in their
// fixed slot order, each as a pair: UTF-8 texts first (even slot), UTF-16
// texts second (odd slot). A pure interface with no data; Logger is its one
// implementation. Callers never delete through it, so its destructor is
// protected and not virtual.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace brio {

// Declares a table of printf-like logging calls that callers reach through virtual dispatch,
// whatever class implements them. Under the Itanium C++ ABI, virtual functions take their vtable
// entries in declaration order, so inserting, removing or moving one shifts those after it, and
// callers built against the old order would reach the wrong function. The type of the text
// arguments selects the UTF-8 or the UTF-16 half of a pair.
class AbstractLogger {
public:
    // The slot numbers stay in one column.
    // clang-format off
    virtual void trace(const char* format, ...) = 0;                                   // 0
    virtual void trace(const char16_t* format, ...) = 0;                               // 1
    virtual void debug(const char* format, ...) = 0;                                   // 2
    virtual void debug(const char16_t* format, ...) = 0;                               // 3
    virtual void info(const char* format, ...) = 0;                                    // 4
    virtual void info(const char16_t* format, ...) = 0;                                // 5
    // From here up to fatal a detail text precedes the format. warn("lost %s", name) still
    // compiles for a char pointer, but takes "lost %s" as the detail and name as the format.
    virtual void warn(const char* detail1, const char* format, ...) = 0;               // 6
    virtual void warn(const char16_t* detail1, const char16_t* format, ...) = 0;       // 7
    virtual void error(const char* detail1, const char* format, ...) = 0;              // 8
    virtual void error(const char16_t* detail1, const char16_t* format, ...) = 0;      // 9
    // Not declared noreturn, so the compiler assumes that the caller continues after the call.
    virtual void fatal(const char* detail1, const char* format, ...) = 0;              // 10
    virtual void fatal(const char16_t* detail1, const char16_t* format, ...) = 0;      // 11
    virtual void log(int32_t level, const char* detail1, const char* detail2, const char* format,
                     ...) = 0;                                                         // 12
    virtual void log(int32_t level, const char16_t* detail1, const char16_t* detail2,
                     const char16_t* format, ...) = 0;                                 // 13
    // A variadic function cannot hand its "..." on to another one; a wrapper calls va_start and
    // passes the va_list here. The caller still owes va_end and must not reuse args after the call
    // without restarting it.
    virtual void logV(int32_t level, const char* detail1, const char* detail2, const char* format,
                      va_list args) = 0;                                               // 14
    virtual void logV(int32_t level, const char16_t* detail1, const char16_t* detail2,
                      const char16_t* format, va_list args) = 0;                       // 15
    // Scoped slots lie 16 above their unscoped counterparts: trace 0 and 16, warn 6 and 22, fatal
    // 10 and 26. log and logV have no scoped form.
    virtual void traceScoped(const char* scope, const char* format, ...) = 0;          // 16
    virtual void traceScoped(const char16_t* scope, const char16_t* format, ...) = 0;  // 17
    virtual void debugScoped(const char* scope, const char* format, ...) = 0;          // 18
    virtual void debugScoped(const char16_t* scope, const char16_t* format, ...) = 0;  // 19
    virtual void infoScoped(const char* scope, const char* format, ...) = 0;           // 20
    virtual void infoScoped(const char16_t* scope, const char16_t* format, ...) = 0;   // 21
    virtual void warnScoped(const char* scope, const char* detail1, const char* format,
                            ...) = 0;                                                  // 22
    virtual void warnScoped(const char16_t* scope, const char16_t* detail1,
                            const char16_t* format, ...) = 0;                          // 23
    virtual void errorScoped(const char* scope, const char* detail1, const char* format,
                             ...) = 0;                                                 // 24
    virtual void errorScoped(const char16_t* scope, const char16_t* detail1,
                             const char16_t* format, ...) = 0;                         // 25
    virtual void fatalScoped(const char* scope, const char* detail1, const char* format,
                             ...) = 0;                                                 // 26
    virtual void fatalScoped(const char16_t* scope, const char16_t* detail1,
                             const char16_t* format, ...) = 0;                         // 27
    // clang-format on

protected:
    // Needed because declaring the copy constructor suppresses the implicit default one, which
    // derived classes call.
    AbstractLogger() = default;
    // Being non-virtual, it adds no vtable entry, and deleting through a pointer to this class
    // fails to compile.
    ~AbstractLogger() = default;
    // Protected copying keeps derived classes copyable while outside code cannot assign one logger
    // to another through base references.
    AbstractLogger(const AbstractLogger&) = default;
    AbstractLogger& operator=(const AbstractLogger&) = default;
};

}  // namespace brio
