#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "src/main/page.hpp"
#include "src/main/popup.hpp"
#include "src/main/shell.hpp"
#include "src/main/text.hpp"

using namespace sorrelkit;

TEST(PageScript, IsByteForByteTheShellScript) {
    std::ifstream in(FIXTURES_DIR "/page_init_script.js", std::ios::binary);
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(PAGE_INIT_SCRIPT, expected.str());
    EXPECT_EQ(PAGE_INIT_SCRIPT.size(), 967u);
    EXPECT_EQ(std::count(PAGE_INIT_SCRIPT.begin(), PAGE_INIT_SCRIPT.end(), '\n'), 41);
    for (char c : PAGE_INIT_SCRIPT) {
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
    }
    EXPECT_EQ(PAGE_INIT_SCRIPT.front(), '\n');
    EXPECT_TRUE(PAGE_INIT_SCRIPT.ends_with("})();\n"));
}

TEST(ShellTexts, FixedTextsAndFormats) {
    EXPECT_EQ(shell_user_agent(), "SorrelkitDesktop/0.1.2 Windows");
    EXPECT_EQ(shell_user_agent().size(), 30u);
    EXPECT_EQ(fill_format(POPUP_LABEL_FORMAT, {"12"}), "auth12");
    EXPECT_EQ(fill_format(POPUP_TITLE_FORMAT, {APP_TITLE}), "Sorrelkit 行情客户端 - 登录");
    EXPECT_EQ(HELP_MENU_TEXT.size(), 6u);
    EXPECT_EQ(CHECK_UPDATES_MENU_TEXT, "检查更新\u2026");
    EXPECT_EQ(CHECK_UPDATES_MENU_TEXT.size(), 15u);
    EXPECT_EQ(CHECK_UPDATES_MENU_ID, "check-updates");
    EXPECT_EQ(CONTEXT_STACK_SIZE, 8388608u);
    EXPECT_TRUE(CONTEXT_PANIC_LINE.ends_with("\n"));
    EXPECT_EQ(CONTEXT_THREAD_NAME.find("Sorrelkit"), std::string_view::npos);
    EXPECT_NE(STARTUP_FAILURE_MESSAGE.find("Sorrelkit"), std::string_view::npos);
}

TEST(ShellTexts, TrimRemovesUnicodeWhiteSpaceOnly) {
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
    };
    for (auto& c : cases) EXPECT_EQ(text_trim(c.in), c.out) << c.in;
}

TEST(Navigation, EveryAddressIsAllowed) {
    for (auto text : {"https://example.com/", "about:blank", "file:///etc/passwd", "custom:thing"}) {
        auto url = platform::url_parse(text);
        ASSERT_TRUE(url) << text;
        EXPECT_TRUE(allow_all_navigation(*url));
    }
}
