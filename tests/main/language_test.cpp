// The page's languages follow the locale environment, always as valid tags,
// under a real engine.
#include <sstream>

#include "tests/main/shell_fixture.hpp"

using namespace shelltest;

namespace {

const std::string LANGUAGE_PAGE = std::string("<!doctype html><script>") + REPORT_JS + R"js(
  const seen = {language: navigator.language, languages: Array.from(navigator.languages)};
  try {
    const format = new Intl.DateTimeFormat(navigator.language);
    seen.formatted = format.format(new Date(Date.UTC(2024, 0, 15, 12)));
    seen.locale = format.resolvedOptions().locale;
  } catch (e) {
    seen.error = String(e);
  }
  report("languages", seen);
</script>)js";

// "zh-CN,zh;q=0.90" -> {"zh-CN", "zh"}
std::vector<std::string> header_languages(const std::string& header) {
    std::vector<std::string> out;
    std::stringstream in(header);
    for (std::string item; std::getline(in, item, ',');) {
        item = item.substr(0, item.find(';'));
        auto first = item.find_first_not_of(' '), last = item.find_last_not_of(' ');
        if (first != std::string::npos) out.push_back(item.substr(first, last - first + 1));
    }
    return out;
}

struct LanguageCase {
    const char* name;
    std::map<std::string, std::string> env;  // of LANGUAGE, LC_ALL, LC_MESSAGES, LANG; the rest unset
    std::vector<std::string> languages;      // what the engine is given, most preferred first
};

void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }

class PageLanguages : public testing::TestWithParam<LanguageCase> {};

}  // namespace

TEST_P(PageLanguages, AreValidTagsThatTheHeaderAgreesWith) {
    const LanguageCase& c = GetParam();
    std::map<std::string, std::optional<std::string>> env;
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) env[name] = std::nullopt;
    for (auto& [name, value] : c.env) env[name] = value;

    testsupport::WebServer server;
    server.page("/chart", LANGUAGE_PAGE);
    TempDir home;
    Shell shell(server.url("/chart"), home.path(), {}, env);
    auto seen_request = server.wait_for("/report/languages", WAIT);
    ASSERT_TRUE(seen_request) << shell.process->stderr_text();
    auto seen = report(*seen_request);

    const std::string& first = c.languages.front();
    EXPECT_EQ(seen["language"], first);
    // The engine shows pages only the most preferred language.
    EXPECT_EQ(seen["languages"], nlohmann::json::array({first}));
    EXPECT_FALSE(seen.contains("error")) << seen.dump();
    EXPECT_EQ(seen["locale"], first);
    EXPECT_FALSE(seen.value("formatted", "").empty());

    // Every request offers the whole list, led by what the page sees.
    auto page_request = server.wait_for("/chart", 1s);
    ASSERT_TRUE(page_request);
    for (const auto& r : {*page_request, *seen_request})
        EXPECT_EQ(header_languages(r.accept_language), c.languages) << r.path << ": " << r.accept_language;
}

INSTANTIATE_TEST_SUITE_P(
    Environments, PageLanguages,
    testing::Values(LanguageCase{"c_utf8", {{"LANG", "C.UTF-8"}}, {"en-US"}},
                    LanguageCase{"c", {{"LANG", "C"}}, {"en-US"}},
                    LanguageCase{"unset", {}, {"en-US"}},
                    LanguageCase{"zh_cn", {{"LANG", "zh_CN.UTF-8"}}, {"zh-CN", "zh"}},
                    LanguageCase{"language_list", {{"LANGUAGE", "zh_CN:en_US"}, {"LANG", "C.UTF-8"}},
                                 {"zh-CN", "zh", "en-US", "en"}},
                    LanguageCase{"lc_all_over_lang", {{"LC_ALL", "pt_BR.UTF-8"}, {"LANG", "C.UTF-8"}}, {"pt-BR", "pt"}},
                    LanguageCase{"malformed", {{"LANG", "!!bad!!"}}, {"en-US"}},
                    LanguageCase{"malformed_codeset", {{"LANG", "en_US.UTF-8;x"}}, {"en-US", "en"}}),
    [](const testing::TestParamInfo<LanguageCase>& info) { return std::string(info.param.name); });
