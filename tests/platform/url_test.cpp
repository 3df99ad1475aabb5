// Addresses the URL type cannot read or write back are errors wherever they
// come from: nothing downstream ever holds a URL without its text.
#include <gtest/gtest.h>

#include <string_view>

#include "platform/app/url.hpp"
#include "platform/updater/feed.hpp"
#include "platform/updater/settings.hpp"

using namespace platform;
using namespace std::string_view_literals;

namespace {

// Removing their dot segments leaves a path "//x" without a host, which GLib
// cannot write back; the others it cannot read, or would read cut short.
const std::string_view UNREADABLE[] = {
    "foo:/..//x", "mailto:/..//x", "foo:/.//x", "x:/a/..//b", "http://h/\0evil"sv, "http://h/a%zz", "no scheme",
};

}  // namespace

TEST(Url, UnreadableAddressesAreErrors) {
    for (auto text : UNREADABLE) {
        auto url = Url::parse(text);
        EXPECT_FALSE(url) << text << " read as " << url->str();
    }
    // Close relatives that GLib can write back stay readable.
    for (auto text : {"foo:////x", "http://h//x", "foo://h/..//x"}) {
        auto url = Url::parse(text);
        ASSERT_TRUE(url) << text;
        EXPECT_FALSE(url->str().empty());
        EXPECT_TRUE(Url::parse(url->str())) << url->str();
    }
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
