#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/app/text.hpp"
#include "src/main/page.hpp"
#include "src/main/popup.hpp"
#include "src/main/shell.hpp"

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
    EXPECT_EQ(platform::fill_format(POPUP_LABEL_FORMAT, {"12"}), "auth12");
    EXPECT_EQ(platform::fill_format(POPUP_TITLE_FORMAT, {APP_TITLE}), "Sorrelkit 行情客户端 - 登录");
    EXPECT_EQ(HELP_MENU_TEXT.size(), 6u);
    EXPECT_EQ(CHECK_UPDATES_MENU_TEXT, "检查更新\u2026");
    EXPECT_EQ(CHECK_UPDATES_MENU_TEXT.size(), 15u);
    EXPECT_EQ(CHECK_UPDATES_MENU_ID, "check-updates");
    EXPECT_EQ(CONTEXT_STACK_SIZE, 8388608u);
    EXPECT_TRUE(CONTEXT_PANIC_LINE.ends_with("\n"));
    EXPECT_EQ(CONTEXT_THREAD_NAME.find("Sorrelkit"), std::string_view::npos);
    EXPECT_NE(STARTUP_FAILURE_MESSAGE.find("Sorrelkit"), std::string_view::npos);
}

TEST(Navigation, EveryAddressIsAllowed) {
    for (auto text : {"https://example.com/", "about:blank", "file:///etc/passwd", "custom:thing"}) {
        auto url = platform::url_parse(text);
        ASSERT_TRUE(url) << text;
        EXPECT_TRUE(allow_all_navigation(*url));
    }
}
