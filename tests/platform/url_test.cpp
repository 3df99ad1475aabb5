// The URL type reads every address engines write, keeps it as written, and its
// text form reads back to the same address. What it cannot read, or could
// only read as a second spelling of some other host, is an error wherever it
// comes from: nothing downstream ever holds a URL without its text.
#include <gtest/gtest.h>

#include <string_view>

#include "platform/app/bridge.hpp"
#include "platform/app/url.hpp"
#include "platform/updater/feed.hpp"
#include "platform/updater/settings.hpp"

using namespace platform;
using namespace std::string_view_literals;

namespace {

struct Readable {
    std::string_view text, str, scheme, host;
    int port;
    std::string_view path;
};

const Readable READABLE[] = {
    // a '%' that starts no escape, and escapes kept exactly as written
    {"http://h.example/next?q=100%", "http://h.example/next?q=100%", "http", "h.example", 80, "/next"},
    {"http://h.example/100%zz", "http://h.example/100%zz", "http", "h.example", 80, "/100%zz"},
    {"http://h.example/?q=%", "http://h.example/?q=%", "http", "h.example", 80, "/"},
    {"http://h.example/#a%", "http://h.example/#a%", "http", "h.example", 80, "/"},
    {"http://h.example/a%41%2fb%25", "http://h.example/a%41%2fb%25", "http", "h.example", 80, "/a%41%2fb%25"},
    // userinfo, port, IPv6 literal, IDN host (as engines write it, and as a person would)
    {"https://u%40x:p%zz@h.example:8443/x", "https://u%40x:p%zz@h.example:8443/x", "https", "h.example", 8443, "/x"},
    {"HTTPS://H.example:443", "https://H.example/", "https", "H.example", 443, "/"},
    {"http://[::1]:29021/a", "http://[::1]:29021/a", "http", "::1", 29021, "/a"},
    {"http://xn--r8jz45g.jp/", "http://xn--r8jz45g.jp/", "http", "xn--r8jz45g.jp", 80, "/"},
    {"http://例え.jp/", "http://xn--r8jz45g.jp/", "http", "xn--r8jz45g.jp", 80, "/"},
    {"file:///tmp/a%zz", "file:///tmp/a%zz", "file", "", -1, "/tmp/a%zz"},
    // other schemes keep their host as opaque text, escapes and all
    {"foo://a%40b/x", "foo://a%40b/x", "foo", "a%40b", -1, "/x"},
    {"web+x://%E4%BE%8B:7/", "web+x://%E4%BE%8B:7/", "web+x", "%E4%BE%8B", 7, "/"},
    {"foo:%zz", "foo:%zz", "foo", "", -1, "%zz"},
    // opaque paths keep their dots; a space is escaped, which means the same
    {"data:text/plain,../../a b%", "data:text/plain,../../a%20b%", "data", "", -1, "text/plain,../../a%20b%"},
    {"blob:http://127.0.0.1:29021/0f8e-11", "blob:http://127.0.0.1:29021/0f8e-11", "blob", "", -1,
     "http://127.0.0.1:29021/0f8e-11"},
    {"about:blank", "about:blank", "about", "", -1, "blank"},
    // a path "//x" without a host is written as engines write it, never as host "x"
    {"foo:/..//x", "foo:/.//x", "foo", "", -1, "//x"},
    {"foo:/.//x?q#f", "foo:/.//x?q#f", "foo", "", -1, "//x"},
    {"x:/a/..//b", "x:/.//b", "x", "", -1, "//b"},
    {"foo:////x", "foo:////x", "foo", "", -1, "//x"},
    {"foo://h/..//x", "foo://h//x", "foo", "h", -1, "//x"},
    {"http://h.example/a/../b", "http://h.example/b", "http", "h.example", 80, "/b"},
};

// GLib cannot read these, would read them cut short, or they name no host
// (or, escaped, another host) where engines require one.
const std::string_view UNREADABLE[] = {
    "http://h/\0evil"sv,
    "no scheme",
    "https://evil.example%2f.good.example/x",
    "https://a%40b/x",
    "http://ex%61mple.com/",
    "wss://h%zz/",
    "http://a@b@c/",
    "http:/x",
    "https:///x",
    "http://[fe80::1%25eth0]/",
    "http://h:99999/",
};

}  // namespace

TEST(Url, ReadsEngineAddressesAsWrittenAndReadsTheTextBack) {
    for (const auto& c : READABLE) {
        SCOPED_TRACE(std::string(c.text));
        auto url = Url::parse(c.text);
        ASSERT_TRUE(url) << url.error().message;
        EXPECT_EQ(url->str(), c.str);
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->path(), c.path);
        auto again = Url::parse(url->str());
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_EQ(again->str(), url->str());
        EXPECT_EQ(again->scheme(), url->scheme());
        EXPECT_EQ(again->host(), url->host());
        EXPECT_EQ(again->port(), url->port());
        EXPECT_EQ(again->path(), url->path());
    }
}

TEST(Url, UnreadableAddressesAreErrors) {
    for (auto text : UNREADABLE) {
        auto url = Url::parse(text);
        EXPECT_FALSE(url) << text << " read as " << url->str();
    }
}

TEST(Url, AnEscapedHostIsNeverTheFrontEndsHost) {
    auto frontend = WindowAddress::external(*Url::parse("https://quotes.example.com/chart"));
    for (auto page : {"https://quotes.example.com%2f.evil.example/", "https://evil.example%40quotes.example.com/",
                      "https://quotes.example.co%6d/", "https://quotes%2eexample.com/"}) {
        Origin origin = classify_origin(page, frontend, {});
        EXPECT_FALSE(origin.is_local()) << page;
    }
    EXPECT_TRUE(classify_origin("https://quotes.example.com/next?q=100%", frontend, {}).is_local());
}

TEST(Url, UnreadableAddressesFailTheUpdaterSettingsAndFeeds) {
    using updater::UpdateError;
    for (auto text : UNREADABLE) {
        std::string address(text);
        SCOPED_TRACE(address);
        auto settings = updater::updater_settings_read(
            {{"endpoints", {address}}, {"pubkey", "K"}, {"dangerousInsecureTransportProtocol", true}});
        ASSERT_FALSE(settings);
        EXPECT_EQ(settings.error().kind, UpdateError::Kind::Settings);

        const nlohmann::json feeds[] = {
            {{"version", "1.0.0"}, {"platforms", {{"windows-x86_64", {{"url", address}, {"signature", "s"}}}}}},
            {{"version", "1.0.0"}, {"url", address}, {"signature", "s"}},
        };
        for (auto& feed : feeds) {
            auto doc = updater::feed_document_parse(feed.dump());
            ASSERT_TRUE(doc);
            auto read = updater::release_feed_read(*doc);
            ASSERT_FALSE(read) << feed.dump();
            EXPECT_EQ(read.error().kind, UpdateError::Kind::Json);
        }
    }
}

TEST(Url, AFeedAddressWithAStrayPercentIsKeptForTheDownload) {
    const std::string address = "https://dl.example/app%zz/setup.exe?sig=100%";
    auto doc = updater::feed_document_parse(
        nlohmann::json{{"version", "1.0.0"}, {"url", address}, {"signature", "s"}}.dump());
    ASSERT_TRUE(doc);
    auto read = updater::release_feed_read(*doc);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->url->str(), address);
}
