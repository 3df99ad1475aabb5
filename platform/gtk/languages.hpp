#pragma once
// The languages the engine offers pages (navigator.languages, Intl's default
// locale, Accept-Language), taken from the user's locale settings.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::gtk {

// The language tag of one locale name ("zh_CN.UTF-8" -> "zh-CN",
// "sr@latin" -> "sr-Latn"); nothing for "C", "POSIX" and names that make no
// valid tag.
std::optional<std::string> locale_language_tag(std::string_view locale_name);

// The tags of locale_names, most preferred first, without repeats; "en-US"
// when none of them makes a tag.
std::vector<std::string> page_languages(const std::vector<std::string>& locale_names);

// page_languages of the names GLib derives from LANGUAGE, LC_ALL,
// LC_MESSAGES and LANG.
std::vector<std::string> environment_page_languages();

// Hands the engine environment_page_languages(); call before the first web view.
void apply_page_languages();

}  // namespace platform::gtk
