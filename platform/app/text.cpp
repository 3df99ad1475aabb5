/*
 * Implements the shared text helpers: a "{}" substituter, a strict UTF-8 decoder that both the
 * validity check and the trim build on, and ASCII-only case mapping. utf8_decode returns 0 for any
 * malformed sequence, and each caller treats that as a stop: utf8_valid fails, and text_trim stops
 * trimming at that byte.
 */
#include "platform/app/text.hpp"

#include <algorithm>

namespace platform {

std::string fill_format(std::string_view format, std::initializer_list<std::string_view> args) {
    std::string out;
    auto arg = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        // A "{}" with no argument left is copied as it is, and surplus arguments are dropped; for
        // example fill_format("{} and {}", {"a"}) gives "a and {}".
        if (format[i] == '{' && i + 1 < format.size() && format[i + 1] == '}' && arg != args.end()) {
            out += *arg++;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

std::size_t utf8_decode(std::string_view s, std::size_t at, char32_t& code_point) {
    // at must be below s.size(), since this byte is read without a bounds check.
    auto b = static_cast<unsigned char>(s[at]);
    // The lead byte fixes the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and
    // 11110xxx gives 4, while a continuation byte or 0xF8 to 0xFF as lead gives 0.
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    // Given that precondition the subtraction cannot wrap, and a sequence cut off by the end of s
    // fails here.
    if (len == 0 || s.size() - at < len) return 0;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        auto cont = static_cast<unsigned char>(s[at + k]);
        if ((cont & 0xC0) != 0x80) return 0;
        c = (c << 6) | (cont & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no UTF-8.
    if ((len == 2 && c < 0x80) || (len == 3 && c < 0x800) || (len == 4 && c < 0x10000) || c > 0x10FFFF ||
        (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    code_point = c;
    return len;
}

bool utf8_valid(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        std::size_t len = utf8_decode(text, i, c);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

namespace {

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view text_trim(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        char32_t c;
        std::size_t len = utf8_decode(s, start, c);
        if (len == 0 || !is_unicode_space(c)) break;
        start += len;
    }
    std::size_t end = s.size();
    while (end > start) {
        // Step back to the start of the last code point.
        std::size_t p = end - 1;
        while (p > start && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
        char32_t c;
        std::size_t len = utf8_decode(s, p, c);
        // Unless the bytes from p form exactly one valid white-space code point ending at end,
        // trimming stops and those bytes stay; a stray continuation byte therefore ends the trim.
        if (len == 0 || p + len != end || !is_unicode_space(c)) break;
        end = p;
    }
    return s.substr(start, end - start);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), ascii_lower);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace platform
