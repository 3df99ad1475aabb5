// URL parsing, whose text form must read back to the same address, and URL
// expansion on the address as written.
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "platform/updater/feed.hpp"

using namespace platform::updater;

namespace {

void check_reads_back(const platform::Url& url) {
    FUZZ_CHECK(url.str().find('\0') == std::string::npos);
    auto again = platform::Url::parse(url.str());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->str() == url.str());
    FUZZ_CHECK(again->scheme() == url.scheme());
    FUZZ_CHECK(again->host() == url.host());
    FUZZ_CHECK(again->port() == url.port());
    FUZZ_CHECK(again->path() == url.path());
    // Where engines decode the host, an escape left in it would be a second
    // spelling of another host.
    for (std::string_view s : {"http", "https", "ws", "wss", "ftp", "file"})
        if (url.scheme() == s) FUZZ_CHECK(url.host().find('%') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    std::string_view text = fuzz_text(data, size);
    if (auto url = platform::Url::parse(text)) check_reads_back(*url);
    const EndpointValues values{"1.0.0-rc.1+build.5", "windows", "x86_64", "nsis"};
    auto expanded = expand_endpoint(text, values);
    if (!expanded) return 0;
    FUZZ_CHECK(platform::Url::parse(expanded->text).has_value());
    check_reads_back(expanded->url);
    // With nothing to encode or replace, the address is asked for as written.
    if (text.find_first_of("{}") == std::string_view::npos && text.find("%7B") == std::string_view::npos)
        FUZZ_CHECK(expanded->text == text);
    return 0;
}
