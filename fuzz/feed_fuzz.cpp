// The feed reader: syntax, nesting, repeated keys and the document's rules.
#include "fuzz/fuzz_check.hpp"
#include "platform/updater/feed.hpp"

using namespace platform::updater;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    auto doc = feed_document_parse(fuzz_text(data, size));
    if (!doc) return 0;
    // What the check's callers do with the value: copy it and write it out.
    nlohmann::json copy = doc->value;
    (void)copy.dump();
    auto feed = release_feed_read(*doc);
    if (!feed) return 0;
    FUZZ_CHECK(feed->version_text == feed->version.to_string());
    FUZZ_CHECK(feed->platforms || (feed->url && feed->signature));
    auto entry = choose_platform(*feed, std::nullopt, platform_candidates("windows", "x86_64", "nsis"));
    if (entry) FUZZ_CHECK(!entry->url.str().empty());
    return 0;
}
