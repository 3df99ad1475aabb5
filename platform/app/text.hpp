#pragma once
// Text helpers every layer shares: fixed formats, white space, UTF-8 and ASCII case.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace platform {

// Replaces each "{}" of format, left to right, with the next argument.
std::string fill_format(std::string_view format, std::initializer_list<std::string_view> args);

// Unicode white space removed at both ends (UTF-8).
std::string_view text_trim(std::string_view text);

// Decodes the code point that starts at text[at] into code_point; returns its
// length in bytes, or 0 when the bytes there are no UTF-8 (a stray or
// truncated sequence, an overlong form, a surrogate, a value past U+10FFFF).
std::size_t utf8_decode(std::string_view text, std::size_t at, char32_t& code_point);

// Whether the whole text is UTF-8.
bool utf8_valid(std::string_view text);

// ASCII letters only; every other byte is left as it is, whatever the locale.
char ascii_lower(char c);
char ascii_upper(char c);
std::string ascii_lowercase(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace platform
