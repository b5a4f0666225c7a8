// StringUtils: the only conversions between UTF-16 native strings and UTF-8,
// and a bounded copy into a caller's buffer. Ill-formed input is not rejected:
// an unpaired surrogate or an invalid UTF-8 sequence becomes U+FFFD. Inputs are
// read up to their first NUL. Stateless; failures log through the utility log
// function with category "StringUtils" at level 40.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/text_buffer.h"

namespace trellis::StringUtils {

// UTF-16 → UTF-8. On failure `output` is untouched.
bool NativeToUTF8(const std::u16string& input, std::string& output);

// UTF-16 → UTF-8 into a buffer the caller keeps from one conversion to the
// next: the text, then a NUL. On failure `output` is untouched.
bool NativeToUTF8(const std::u16string& input, TextBuffer& output);

// NativeToUTF8 into a fresh string; a failed conversion gives "".
std::string ToUTF8(const std::u16string& input);

// UTF-8 (NUL-terminated; null fails) → UTF-16. On failure `output` is untouched.
bool UTF8ToNative(const char* input, std::u16string& output);

// UTF-8 → UTF-16 of the bytes of `input` up to its first NUL, written into
// the memory `output` already has when that is large enough. On failure
// `output` is untouched.
bool UTF8ToNative(std::string_view input, std::u16string& output);

// Copies at most min(srcCount, dstCount - 1) units of src (stopping after a
// NUL) into dst and terminates it there. False for null pointers or a zero
// count, with dst untouched.
bool StrCpy(char16_t* dst, int32_t dstCount, const char16_t* src, int32_t srcCount);

}  // namespace trellis::StringUtils
