// The one printf-style formatter for UTF-16 formats, used by the log file
// target and by hosts' log functions in tests. The format language is C
// printf as the original platform's wide printf reads it:
//   %s, %ls  a const char16_t* ("(null)" for null)
//   %hs, %S  a UTF-8 const char*
//   %c       one UTF-16 unit (passed as int); %hc a char
//   %d %i %u %x %X %o %p %e %E %f %F %g %G %a %A %%  as C printf
//   flags - + space # 0, width, precision, '*' for either, length modifiers
//   hh h l ll z j t (this platform's C types; l is 64-bit) and I64, I32.
// Stateless and thread-safe.
#pragma once

#include <cstdarg>
#include <string>

namespace trellis {

// Formats `format` with `args` (consumed). A null format gives an empty text.
// An unknown conversion is copied to the output as written.
std::u16string formatWide(const char16_t* format, va_list args);

// The same into `out`, which it replaces, keeping out's memory: a caller
// that formats again and again into one string allocates only to grow it.
void formatWideInto(const char16_t* format, va_list args, std::u16string& out);

// The same with the arguments given directly.
std::u16string formatWideArgs(const char16_t* format, ...);

}  // namespace trellis
