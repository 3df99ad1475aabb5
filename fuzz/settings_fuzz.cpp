// The settings reader, and the expansion of every endpoint it accepts.
#include "fuzz/fuzz_check.hpp"
#include "platform/updater/feed.hpp"
#include "platform/updater/settings.hpp"

using namespace platform::updater;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    // Parsing runs with exceptions off, so malformed JSON gives a discarded value, and the run
    // ends without a finding.
    auto value = nlohmann::json::parse(data, data + size, nullptr, false);
    if (value.is_discarded()) return 0;
    auto settings = updater_settings_read(value);
    if (!settings) return 0;
    const EndpointValues values{"0.1.2", "windows", "x86_64", "nsis"};
    for (const auto& endpoint : settings->endpoints) {
        // Every accepted endpoint must be https unless the settings set the insecure-transport
        // flag; expansion runs only to catch crashes, and its result is not checked.
        FUZZ_CHECK(settings->dangerous_insecure_transport_protocol || endpoint.url.scheme() == "https");
        (void)expand_endpoint(endpoint.text, values);
    }
    return 0;
}
