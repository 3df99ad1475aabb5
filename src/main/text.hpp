#pragma once
// Small text helpers for the shell's fixed formats.
#include <initializer_list>
#include <string>
#include <string_view>

namespace sorrelkit {

// Replaces each "{}" of format, left to right, with the next argument.
std::string fill_format(std::string_view format, std::initializer_list<std::string_view> args);

// Unicode white space removed at both ends (UTF-8).
std::string_view text_trim(std::string_view text);

}  // namespace sorrelkit
