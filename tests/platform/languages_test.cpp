#include <gtest/gtest.h>

#include "platform/gtk/languages.hpp"

using platform::gtk::locale_language_tag;
using platform::gtk::page_languages;

TEST(PageLanguages, LocaleNamesBecomeLanguageTags) {
    struct Case {
        const char* name;
        std::optional<std::string> tag;
    };
    const Case cases[] = {
        {"zh_CN.UTF-8", "zh-CN"},
        {"zh_CN", "zh-CN"},
        {"zh.UTF-8", "zh"},
        {"pt_BR", "pt-BR"},
        {"en_US.ISO-8859-1", "en-US"},
        {"de_DE@euro", "de-DE"},
        {"sr@latin", "sr-Latn"},
        {"sr_RS@latin", "sr-Latn-RS"},
        {"ca_ES.UTF-8@valencia", "ca-ES-valencia"},
        {"es_419", "es-419"},
        {"EN_us", "en-US"},
        {"zh-Hant-TW", "zh-Hant-TW"},
        {"ast_ES", "ast-ES"},
        {"C", std::nullopt},
        {"C.UTF-8", std::nullopt},
        {"C.utf8", std::nullopt},
        {"POSIX", std::nullopt},
        {"", std::nullopt},
        {"english", std::nullopt},
        {"e1_US", std::nullopt},
        {"en_USA", std::nullopt},
        {"en_US_extra", std::nullopt},
        {"en__US", std::nullopt},
        {"zh_CN.UTF-8;rm -rf", std::nullopt},
        {"en_US.", std::nullopt},
        {"en_US@", std::nullopt},
        {"en_US.UTF-8@euro@x", std::nullopt},
        {"\xe4\xb8\xad_CN", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(locale_language_tag(c.name), c.tag) << c.name;
}

TEST(PageLanguages, ListKeepsTheOrderDropsRepeatsAndFallsBackToEnUs) {
    using List = std::vector<std::string>;
    struct Case {
        List names;
        List tags;
    };
    const Case cases[] = {
        // What GLib derives from LANG=zh_CN.UTF-8.
        {{"zh_CN.UTF-8", "zh_CN", "zh.UTF-8", "zh", "C"}, {"zh-CN", "zh"}},
        // LANGUAGE=zh_CN:en_US.
        {{"zh_CN", "zh", "en_US", "en", "C"}, {"zh-CN", "zh", "en-US", "en"}},
        {{"C.UTF-8", "C"}, {"en-US"}},
        {{"C"}, {"en-US"}},
        {{"!!", "C"}, {"en-US"}},
        {{}, {"en-US"}},
    };
    for (const Case& c : cases) EXPECT_EQ(page_languages(c.names), c.tags) << testing::PrintToString(c.names);
}
