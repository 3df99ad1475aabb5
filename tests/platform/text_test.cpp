// The shared text helpers: formats, trimming, UTF-8 decoding and ASCII case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/app/text.hpp"

using namespace platform;

TEST(Text, FillFormatTakesArgumentsLeftToRight) {
    EXPECT_EQ(fill_format("{} - {}", {"Sorrelkit", "登录"}), "Sorrelkit - 登录");
    EXPECT_EQ(fill_format("auth{}", {"12"}), "auth12");
    // Placeholders past the last argument stay; arguments past the last placeholder are dropped.
    EXPECT_EQ(fill_format("{}{}", {"x"}), "x{}");
    EXPECT_EQ(fill_format("{}", {"a", "b"}), "a");
    EXPECT_EQ(fill_format("{ } {", {"a"}), "{ } {");
    EXPECT_EQ(fill_format("{}", {"{}"}), "{}");
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"\t\n\r\v\f ", ""},
        {"\u3000\u00a0\u2003", ""},  // ideographic, no-break and em spaces
        {"  Sign in  ", "Sign in"},
        {"\u3000登录\u3000", "登录"},
        {"a b", "a b"},
        {"\u200b", "\u200b"},  // zero-width space is not white space
        // Bytes that are no UTF-8 end the trimming, whatever they would spell.
        {"\xC0\xA0x", "\xC0\xA0x"},          // an overlong space
        {" a\xE2\x80", "a\xE2\x80"},          // a truncated sequence
        {"\xE2\x80\x0Ax", "\xE2\x80\x0Ax"},  // the line feed is no continuation of the sequence
        {"a\xE2\x80\x0A", "a\xE2\x80"},
    };
    for (auto& c : cases) EXPECT_EQ(text_trim(c.in), c.out) << c.in;
}

TEST(Text, Utf8DecodesWellFormedSequencesAndRejectsTheRest) {
    struct Case {
        std::string_view bytes;
        long code_point;  // -1: no UTF-8
    };
    const Case cases[] = {
        {std::string_view("\0", 1), 0x00},
        {"a", 'a'},
        {"\x7F", 0x7F},
        {"\xC2\x80", 0x80},
        {"\xC3\xA9", 0xE9},
        {"\xDF\xBF", 0x7FF},
        {"\xE0\xA0\x80", 0x800},
        {"行", 0x884C},
        {"\xEF\xBF\xBF", 0xFFFF},
        {"\xF0\x90\x80\x80", 0x10000},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF},
        {"\x80", -1},              // a continuation byte alone
        {"\xBF", -1},
        {"\xC3", -1},              // truncated
        {"\xE8\xA1", -1},
        {"\xF0\x9F\x98", -1},
        {"\xC3\x28", -1},          // a second byte that is no continuation
        {"\xE8\xA1\xC0", -1},
        {"\xC0\x80", -1},          // overlong
        {"\xC1\xBF", -1},
        {"\xE0\x9F\xBF", -1},
        {"\xF0\x8F\xBF\xBF", -1},
        {"\xED\xA0\x80", -1},      // surrogates
        {"\xED\xBF\xBF", -1},
        {"\xF4\x90\x80\x80", -1},  // past U+10FFFF
        {"\xF5\x80\x80\x80", -1},
        {"\xF8\x88\x80\x80\x80", -1},
        {"\xFF", -1},
    };
    for (const auto& c : cases) {
        char32_t got = 0xFFFFFFFF;
        std::size_t len = utf8_decode(c.bytes, 0, got);
        if (c.code_point < 0) {
            EXPECT_EQ(len, 0u) << testing::PrintToString(c.bytes);
            EXPECT_FALSE(utf8_valid(c.bytes)) << testing::PrintToString(c.bytes);
        } else {
            EXPECT_EQ(len, c.bytes.size()) << testing::PrintToString(c.bytes);
            EXPECT_EQ(long(got), c.code_point) << testing::PrintToString(c.bytes);
            EXPECT_TRUE(utf8_valid(c.bytes)) << testing::PrintToString(c.bytes);
        }
    }

    // Decoding starts where it is asked to and reads no byte past the text.
    std::string_view text = "a行b";
    char32_t c = 0;
    EXPECT_EQ(utf8_decode(text, 1, c), 3u);
    EXPECT_EQ(c, 0x884Cu);
    EXPECT_EQ(utf8_decode(text.substr(0, 3), 1, c), 0u);
    EXPECT_TRUE(utf8_valid(""));
    EXPECT_TRUE(utf8_valid("untrusted comment: 行情\n"));
    EXPECT_FALSE(utf8_valid("untrusted comment\n\xFF"));
}

TEST(Text, AsciiCaseTouchesAsciiLettersOnly) {
    // The bytes on either side of each letter range stay as they are.
    for (char c : std::string("@[`{09 -\x7F\x80\xC3\xFF")) {
        EXPECT_EQ(ascii_lower(c), c) << int(c);
        EXPECT_EQ(ascii_upper(c), c) << int(c);
    }
    EXPECT_EQ(ascii_lower('A'), 'a');
    EXPECT_EQ(ascii_lower('Z'), 'z');
    EXPECT_EQ(ascii_upper('a'), 'A');
    EXPECT_EQ(ascii_upper('z'), 'Z');
    EXPECT_EQ(ascii_lowercase("HTTPS://Quotes.Example.COM/Ä"), "https://quotes.example.com/Ä");

    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const Case cases[] = {
        {"Content-Length", "content-LENGTH", true},
        {"", "", true},
        {"ETag", "etags", false},
        {"[", "{", false},  // 0x5B and 0x7B differ by the case bit but are no letters
        {"@", "`", false},
        {"Ä", "ä", false},  // not ASCII
    };
    for (const auto& c : cases) EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
}
