#include "src/main/text.hpp"

#include <cstdint>

namespace sorrelkit {

std::string fill_format(std::string_view format, std::initializer_list<std::string_view> args) {
    std::string out;
    auto arg = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        // A "{}" is replaced only while arguments remain. Later "{}" pairs are copied as they are,
        // and extra arguments are ignored. Example: "{} - {}" with just "A" gives "A - {}".
        if (format[i] == '{' && i + 1 < format.size() && format[i + 1] == '}' && arg != args.end()) {
            out += *arg++;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

namespace {

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at i; returns its length, 0 when malformed.
std::size_t decode(std::string_view s, std::size_t i, char32_t& c) {
    auto b = static_cast<unsigned char>(s[i]);
    // The sequence length comes from the lead byte's high bits. For example, 0xE3 >> 4 is 14,
    // giving 3. A stray continuation byte (0x80 to 0xBF) or 0xF8 and above gives 0.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return len;
}

}  // namespace

std::string_view text_trim(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        char32_t c;
        std::size_t len = decode(s, start, c);
        // A malformed byte ends the scan, so anything from that byte on is kept as it is.
        if (len == 0 || !is_unicode_space(c)) break;
        start += len;
    }
    std::size_t end = s.size();
    while (end > start) {
        // Step back to the start of the last code point.
        std::size_t p = end - 1;
        while (p > start && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
        char32_t c;
        std::size_t len = decode(s, p, c);
        // The end is not trimmed when the last code point is cut short or malformed, that is, when
        // its length does not reach exactly to end.
        if (len == 0 || p + len != end || !is_unicode_space(c)) break;
        end = p;
    }
    // The result is a view into s and must not outlive it.
    return s.substr(start, end - start);
}

}  // namespace sorrelkit
