#pragma once
// The release feed: endpoint expansion, the feed document and the platform choice.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app/url.hpp"
#include "platform/app/version.hpp"
#include "platform/updater/update_error.hpp"

namespace platform::updater {

// Percent-encodes control characters, '+', DEL and every non-ASCII byte.
std::string percent_encode_version(std::string_view version_text);

struct EndpointValues {
    std::string current_version;  // unencoded version text
    std::string target;
    std::string arch;
    std::string bundle_type;
};

struct ExpandedEndpoint {
    std::string text;  // what is asked for
    Url url;
};

// Works on the endpoint as written: braces in its path become %7B and %7D,
// nothing else is re-encoded or decoded; then the placeholders are replaced
// and the result must parse as a URL.
UpdateResult<ExpandedEndpoint> expand_endpoint(std::string_view written, const EndpointValues& values);

struct ReleasePlatformEntry {
    Url url;
    std::string signature;
};

struct ReleaseFeed {
    std::string version_text;  // leading 'v's removed
    Version version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<std::map<std::string, ReleasePlatformEntry>> platforms;
    std::optional<Url> url;
    std::optional<std::string> signature;
};

// Documents nesting deeper than this are refused: every later copy or dump of
// the value recurses once per level.
inline constexpr std::size_t FEED_MAX_DEPTH = 128;

// A JSON document with the places where an object repeated a key.
struct FeedDocument {
    nlohmann::json value;
    // Keys (or "#index") leading to an object, and the keys it repeated. Only
    // the objects the document's rules read (the top level and the platform
    // entries) are recorded.
    std::map<std::vector<std::string>, std::set<std::string>> duplicates;
};

// Syntax, nesting and repeated keys, in time linear in the body: fails with
// the JSON reader's message.
UpdateResult<FeedDocument> feed_document_parse(std::string_view body);
// The document's rules: fails with the JSON reader's message naming the field.
UpdateResult<ReleaseFeed> release_feed_read(const FeedDocument& document);

// RFC 3339 date and time; the error is the parser's message.
Result<void> rfc3339_check(std::string_view text);

// Candidate platform keys without a configured target: os-arch-bundle (when the
// bundle is known), then os-arch.
std::vector<std::string> platform_candidates(std::string_view os, std::string_view arch,
                                             std::optional<std::string_view> bundle);

UpdateResult<ReleasePlatformEntry> choose_platform(const ReleaseFeed& feed, const std::optional<std::string>& target,
                                                   const std::vector<std::string>& candidates);

}  // namespace platform::updater
