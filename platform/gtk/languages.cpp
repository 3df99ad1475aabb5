#include "platform/gtk/languages.hpp"

#include <glib.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <array>
#include <utility>

#include "platform/app/text.hpp"

namespace platform::gtk {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool letters(std::string_view s, std::size_t min, std::size_t max) {
    return s.size() >= min && s.size() <= max && std::all_of(s.begin(), s.end(), is_alpha);
}
bool digits(std::string_view s, std::size_t count) {
    return s.size() == count && std::all_of(s.begin(), s.end(), is_digit);
}

// A codeset or modifier: letters, digits, '-' and '_'.
bool word(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '_'; });
}

std::string cased(std::string_view s, bool first_upper, bool rest_upper) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i)
        out += (i == 0 ? first_upper : rest_upper) ? ascii_upper(s[i]) : ascii_lower(s[i]);
    return out;
}

// Locale-name modifiers that name a script or a registered variant. The
// others (such as "euro") say nothing about the language and are dropped.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> SCRIPT_MODIFIERS{{
    {"latin", "Latn"},
    {"cyrillic", "Cyrl"},
    {"devanagari", "Deva"},
}};
constexpr std::array<std::string_view, 1> VARIANT_MODIFIERS{"valencia"};

}  // namespace

std::optional<std::string> locale_language_tag(std::string_view name) {
    // language[_territory][.codeset][@modifier]
    std::string_view modifier;
    // The codeset and modifier are not part of the tag, but a name whose
    // parts are malformed is no locale name at all.
    if (auto at = name.find('@'); at != std::string_view::npos) {
        modifier = name.substr(at + 1);
        name = name.substr(0, at);
        if (!word(modifier)) return std::nullopt;
    }
    if (auto dot = name.find('.'); dot != std::string_view::npos) {
        if (!word(name.substr(dot + 1))) return std::nullopt;
        name = name.substr(0, dot);
    }

    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        auto sep = name.find_first_of("_-", start);
        parts.push_back(name.substr(start, sep - start));
        if (sep == std::string_view::npos) break;
        start = sep + 1;
    }
    // A language of two or three letters, then a script and a region, each
    // optional. "C" and "POSIX" fail here too.
    if (!letters(parts[0], 2, 3)) return std::nullopt;
    std::string tag = cased(parts[0], false, false);
    std::string script, region;
    std::size_t i = 1;
    if (i < parts.size() && letters(parts[i], 4, 4)) script = cased(parts[i++], true, false);
    if (i < parts.size() && (letters(parts[i], 2, 2) || digits(parts[i], 3))) region = cased(parts[i++], true, true);
    if (i != parts.size()) return std::nullopt;

    std::string variant;
    const std::string mod = cased(modifier, false, false);
    for (auto& [m, s] : SCRIPT_MODIFIERS)
        if (mod == m && script.empty()) script = s;
    for (auto v : VARIANT_MODIFIERS)
        if (mod == v) variant = v;

    if (!script.empty()) tag += "-" + script;
    if (!region.empty()) tag += "-" + region;
    if (!variant.empty()) tag += "-" + variant;
    return tag;
}

std::vector<std::string> page_languages(const std::vector<std::string>& locale_names) {
    std::vector<std::string> tags;
    for (const auto& name : locale_names) {
        auto tag = locale_language_tag(name);
        if (tag && std::find(tags.begin(), tags.end(), *tag) == tags.end()) tags.push_back(std::move(*tag));
    }
    // What browsers offer under the C locale.
    if (tags.empty()) tags.push_back("en-US");
    return tags;
}

std::vector<std::string> environment_page_languages() {
    std::vector<std::string> names;
    for (const gchar* const* n = g_get_language_names(); *n; ++n) names.emplace_back(*n);
    return page_languages(names);
}

void apply_page_languages() {
    // Left alone, the engine passes the locale name on as it is, and under
    // the C locale pages get "C", which every Intl call rejects.
    const std::vector<std::string> tags = environment_page_languages();
    std::vector<const char*> list;
    for (const auto& tag : tags) list.push_back(tag.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(webkit_web_context_get_default(), list.data());
}

}  // namespace platform::gtk
