// The client binary itself, built against a local web-client address.
#include "tests/main/shell_fixture.hpp"

using namespace shelltest;

namespace {
int built_in_port() {
    std::string url = SORRELKIT_WEB_CLIENT_URL;  // http://127.0.0.1:PORT/chart
    auto colon = url.rfind(':');
    return std::stoi(url.substr(colon + 1));
}
}  // namespace

TEST(Client, OpensTheWebClientWithItsIdentityAndEndsWithZeroWhenThePageCloses) {
    // The binary takes no URL, so the server must listen on the port built into it.
    testsupport::WebServer server(built_in_port());
    server.page("/chart", std::string("<!doctype html><html><head><script>") + REPORT_JS + R"js(
      report("loaded", {desktop: window.__SORRELKIT_DESKTOP__ === true, ua: navigator.userAgent})
        .then(() => window.close());
    )js" + "</script></head><body>chart</body></html>");
    TempDir home;
    // Only XDG_DATA_HOME is set, so the profile lands in the temp dir checked at the end.
    testsupport::ChildProcess client(SORRELKIT_PATH, {}, {{"XDG_DATA_HOME", home.path().string()}});

    auto loaded = server.wait_for("/report/loaded", WAIT);
    ASSERT_TRUE(loaded) << client.stderr_text();
    EXPECT_EQ(report(*loaded)["desktop"], true);
    EXPECT_EQ(report(*loaded)["ua"], USER_AGENT);
    EXPECT_EQ(client.wait_exit(WAIT), 0) << client.stderr_text();

    // The first request must be /chart: the client goes straight to the built-in address.
    auto first = server.requests().at(0);
    EXPECT_EQ(first.path, "/chart");
    for (auto& r : server.requests()) EXPECT_EQ(r.user_agent, USER_AGENT) << r.path;
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / "main" / "sorrelkit-profile"));
}
