// The page bridge's reading of a call: the surrogate pass and the decoding on
// any text, and, for the code units of a page's text written as
// JSON.stringify writes them, the engine's reading (a lone surrogate is U+FFFD).
#include <cstdio>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.hpp"
#include "platform/app/bridge.hpp"

namespace {

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

void append_escape(std::string& out, unsigned unit, bool upper) {
    char buf[8];
    std::snprintf(buf, sizeof buf, upper ? "\\u%04X" : "\\u%04x", unit);
    out += buf;
}

bool high(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool low(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Any text: the pass changes only lone surrogates' escapes, each to "\ufffd",
// and leaves text the JSON reader takes as it is.
void check_any_text(std::string_view text) {
    std::string replaced = platform::replace_lone_surrogate_escapes(text);
    FUZZ_CHECK(replaced.size() == text.size());
    FUZZ_CHECK(platform::replace_lone_surrogate_escapes(replaced) == replaced);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == replaced[i]) continue;
        std::size_t start = replaced.rfind("\\ufffd", i);
        FUZZ_CHECK(start != std::string::npos && i < start + 6 && text.substr(start, 2) == "\\u");
    }
    // The reader takes a NUL byte for the end of the text; messages come as C strings.
    if (text.find('\0') == std::string_view::npos && nlohmann::json::accept(text)) FUZZ_CHECK(replaced == text);
    if (auto call = platform::decode_bridge_call(text)) {
        // What was read is well-formed UTF-8: writing it back never fails.
        (void)nlohmann::json(call->command).dump();
        (void)nlohmann::json(call->key).dump();
        (void)call->args.dump();
    }
}

// The input as UTF-16 code units after a flags byte (escape proper pairs too;
// upper-case hex digits).
void check_page_text(const unsigned char* data, std::size_t size) {
    if (size < 1) return;
    bool escape_pairs = data[0] & 1, upper = data[0] & 2;
    std::vector<unsigned> units;
    for (std::size_t i = 1; i + 1 < size; i += 2) units.push_back(unsigned(data[i]) << 8 | data[i + 1]);
    std::string literal = "\"", expected;
    for (std::size_t i = 0; i < units.size(); ++i) {
        unsigned u = units[i];
        if (high(u) && i + 1 < units.size() && low(units[i + 1])) {
            char32_t c = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            if (escape_pairs) {
                append_escape(literal, u, upper);
                append_escape(literal, units[i + 1], upper);
            } else {
                append_utf8(literal, c);
            }
            append_utf8(expected, c);
            ++i;
            continue;
        }
        if (high(u) || low(u)) {
            append_escape(literal, u, upper);
            append_utf8(expected, 0xFFFD);
            continue;
        }
        if (u == '"' || u == '\\') literal += '\\', literal += char(u);
        else if (u == '\n') literal += "\\n";
        else if (u < 0x20) append_escape(literal, u, upper);
        else append_utf8(literal, u);
        append_utf8(expected, u);
    }
    literal += '"';
    auto read = nlohmann::json::parse(platform::replace_lone_surrogate_escapes(literal), nullptr, false);
    FUZZ_CHECK(read.is_string() && read.get<std::string>() == expected);
    auto call = platform::decode_bridge_call("{\"command\":" + literal + ",\"args\":[" + literal + "],\"key\":\"k\"}");
    FUZZ_CHECK(call && call->command == expected && call->args == nlohmann::json::array({expected}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    check_any_text(fuzz_text(data, size));
    check_page_text(data, size);
    return 0;
}
