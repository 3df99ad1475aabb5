// URL expansion on the address as written, and URL parsing.
#include "fuzz/fuzz_check.hpp"
#include "platform/updater/feed.hpp"

using namespace platform::updater;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    std::string_view text = fuzz_text(data, size);
    (void)platform::Url::parse(text);
    const EndpointValues values{"1.0.0-rc.1+build.5", "windows", "x86_64", "nsis"};
    auto expanded = expand_endpoint(text, values);
    if (!expanded) return 0;
    FUZZ_CHECK(platform::Url::parse(expanded->text).has_value());
    // With nothing to encode or replace, the address is asked for as written.
    if (text.find_first_of("{}") == std::string_view::npos && text.find("%7B") == std::string_view::npos)
        FUZZ_CHECK(expanded->text == text);
    return 0;
}
