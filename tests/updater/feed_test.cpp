// Settings, URL expansion, versions, feed documents and the platform choice.
#include <gtest/gtest.h>

#include "platform/updater/build_info.hpp"
#include "platform/updater/feed.hpp"
#include "platform/updater/settings.hpp"
#include "platform/updater/updater.hpp"

using namespace platform;
using namespace platform::updater;
using nlohmann::json;

namespace {

// Compared letter for letter with the displayed error, so any change in the wording fails these
// tests.
const char* SECURE_TEXT = "The configured updater endpoint must use a secure protocol like `https`.";

// Returns an empty string when the settings are accepted, so an expected error of "" means the
// case must succeed.
std::string settings_error(const json& j) {
    auto r = updater_settings_read(j);
    return r ? "" : update_error_display(r.error());
}

}  // namespace

TEST(UpdaterSettings, ReadsCamelAndKebabKeys) {
    // Both spellings of each key must give the same settings.
    // dangerous_insecure_transport_protocol stays false because neither text sets it.
    for (const char* text : {
             R"({"endpoints":["https://u.example/{{target}}/latest.json"],"pubkey":"K",
                 "windows":{"installMode":"quiet","installerArgs":["/D=x"]},
                 "dangerousAcceptInvalidCerts":true,"dangerousAcceptInvalidHostnames":true})",
             R"({"endpoints":["https://u.example/{{target}}/latest.json"],"pubkey":"K",
                 "windows":{"install-mode":"quiet","installer-args":["/D=x"]},
                 "dangerous-accept-invalid-certs":true,"dangerous-accept-invalid-hostnames":true})"}) {
        auto s = updater_settings_read(json::parse(text));
        ASSERT_TRUE(s) << s.error().message;
        ASSERT_EQ(s->endpoints.size(), 1u);
        EXPECT_EQ(s->pubkey, "K");
        EXPECT_EQ(s->windows.install_mode, InstallMode::Quiet);
        EXPECT_EQ(s->windows.installer_args, std::vector<std::string>{"/D=x"});
        EXPECT_FALSE(s->dangerous_insecure_transport_protocol);
        EXPECT_TRUE(s->dangerous_accept_invalid_certs);
        EXPECT_TRUE(s->dangerous_accept_invalid_hostnames);
    }
    // With only pubkey, endpoints are empty and the install mode defaults to Passive. An empty
    // endpoint list is accepted here and refused only by updater_build.
    auto defaults = updater_settings_read(json::parse(R"({"pubkey":"K"})"));
    ASSERT_TRUE(defaults);
    EXPECT_TRUE(defaults->endpoints.empty());
    EXPECT_EQ(defaults->windows.install_mode, InstallMode::Passive);
    EXPECT_FALSE(defaults->dangerous_accept_invalid_certs);
}

// Refused: a missing pubkey, any endpoint that is not https (one bad endpoint among good ones is
// enough), an unknown enum value and a wrong type. Either spelling of the insecure-transport flag
// lifts the https rule, which is why those two cases expect "".
TEST(UpdaterSettings, RefusesWhatItMust) {
    struct Case {
        const char* doc;
        std::string error;
    } cases[] = {
        {R"({"endpoints":["https://u.example/x"]})", "missing field `pubkey`"},
        {R"({"endpoints":["http://u.example/x"],"pubkey":"K"})", SECURE_TEXT},
        {R"({"endpoints":["https://u.example/x","ftp://u.example/x"],"pubkey":"K"})", SECURE_TEXT},
        {R"({"endpoints":["http://u.example/x"],"pubkey":"K","dangerousInsecureTransportProtocol":true})", ""},
        {R"({"endpoints":["http://u.example/x"],"pubkey":"K","dangerous-insecure-transport-protocol":true})", ""},
        {R"({"pubkey":"K","windows":{"installMode":"loud"}})",
         "unknown variant `loud`, expected one of `basicUi`, `quiet`, `passive`"},
        {R"({"pubkey":5})", "invalid type: integer `5`, expected a string"},
    };
    // Each failure prints its document, so the failing case can be found.
    for (const auto& c : cases) EXPECT_EQ(settings_error(json::parse(c.doc)), c.error) << c.doc;
}

TEST(UpdaterBuild, NeedsAnEndpoint) {
    // The builder is the only way to an updater, so its checks cannot be skipped.
    static_assert(!std::is_aggregate_v<Updater>);
    static_assert(!std::is_default_constructible_v<Updater>);
    static_assert(!std::is_constructible_v<Updater, UpdaterBuilder>);
    // Default settings have no endpoints, so the build must fail. version_parse is dereferenced
    // because 0.1.2 is a valid version.
    auto built = updater_build(updater_builder_new("Sorrelkit", *version_parse("0.1.2"), UpdaterSettings{}));
    ASSERT_FALSE(built);
    EXPECT_EQ(update_error_display(built.error()), "Updater does not have any endpoints set.");
}

TEST(EndpointExpansion, ReplacesPlaceholdersAndEncodesTheVersion) {
    // The version carries a +, which must come out as %2B wherever the version is placed.
    EndpointValues v{"1.0.0-rc.1+build.5", "windows", "x86_64", "nsis"};
    struct Case {
        const char* template_text;
        const char* expanded;
    } cases[] = {
        {"https://u.example/sorrelkit/stable/{{target}}/latest.json",
         "https://u.example/sorrelkit/stable/windows/latest.json"},
        {"https://u.example/{{target}}-{{arch}}/{{current_version}}?b={{bundle_type}}",
         "https://u.example/windows-x86_64/1.0.0-rc.1%2Bbuild.5?b=nsis"},
        {"https://u.example/%7B%7Btarget%7D%7D/%7B%7Bcurrent_version%7D%7D",
         "https://u.example/windows/1.0.0-rc.1%2Bbuild.5"},
        {"https://u.example/{{target}}/{{target}}", "https://u.example/windows/windows"},
        {"https://u.example/fixed.json", "https://u.example/fixed.json"},
        // The address as written: unknown placeholders keep their braces
        // encoded, escapes are neither decoded nor changed in case, and only
        // the upper-case encoded form is a placeholder.
        {"https://u.example/{{os}}/{{target}}.json", "https://u.example/%7B%7Bos%7D%7D/windows.json"},
        {"https://u.example/%7b%7btarget%7d%7d/x", "https://u.example/%7b%7btarget%7d%7d/x"},
        {"https://u.example/%41%2f/{{arch}}", "https://u.example/%41%2f/x86_64"},
        {"https://u.example/a%7B%7Btarget%7D%7Db", "https://u.example/awindowsb"},
        // Only the path's braces are encoded; the query keeps them as written.
        {"https://u.example/p?t={{target}}&o={{os}}", "https://u.example/p?t=windows&o={{os}}"},
        {"https://u.example?t={{target}}", "https://u.example?t=windows"},
    };
    // Every template is expanded with the same values. A placeholder written as %7B%7B...%7D%7D is
    // replaced just like one written with braces.
    for (const auto& c : cases) {
        auto url = expand_endpoint(c.template_text, v);
        ASSERT_TRUE(url) << url.error().message;
        EXPECT_EQ(url->text, c.expanded);
    }
    // Bytes outside the plain version characters become upper-case %XX escapes, one byte at a
    // time. So + gives %2B, and a two-byte sequence gives two escapes.
    EXPECT_EQ(percent_encode_version("1.0.0+\x01\x7f\xc3\xa9"), "1.0.0%2B%01%7F%C3%A9");
}

// Build metadata decides only when everything else is equal: 1.0.0 sorts below 1.0.0+build, and
// build.1 below build.2. But 1.0.0-rc.1+zzz stays below 1.0.0, because the pre-release decides
// first. Numeric identifiers compare as numbers, so beta.2 sorts below beta.11.
TEST(Versions, OrderWithBuildMetadataAsLastTieBreak) {
    // Each row: a < b.
    std::pair<const char*, const char*> rows[] = {
        {"0.1.2", "0.1.3"},         {"0.1.2", "0.2.0"},           {"0.9.9", "1.0.0"},
        {"1.0.0-alpha", "1.0.0"},   {"1.0.0-alpha", "1.0.0-alpha.1"}, {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-beta.2", "1.0.0-beta.11"}, {"1.0.0-rc.1", "1.0.0"},  {"1.0.0", "1.0.0+build"},
        {"1.0.0+build.1", "1.0.0+build.2"}, {"1.0.0-rc.1+zzz", "1.0.0"},
    };
    for (auto [a, b] : rows) {
        auto va = version_parse(a), vb = version_parse(b);
        ASSERT_TRUE(va && vb) << a << " " << b;
        // Both directions are checked, so < and > must agree.
        EXPECT_LT(*va, *vb) << a << " < " << b;
        EXPECT_GT(*vb, *va) << b << " > " << a;
    }
    EXPECT_EQ(*version_parse("1.2.0"), *version_parse("1.2.0"));
    // Refused: fewer or more than three parts, a leading zero in a number (01.2.3, and 01 in a
    // pre-release), an empty pre-release or build after - or +, and parts that are not numbers.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3+", "a.b.c", "1.2.3-01"})
        EXPECT_FALSE(version_parse(bad)) << bad;
}

namespace {

// Reads a feed body; returns the error text, or "" with the feed stored in out.
std::string read_feed(const std::string& body, ReleaseFeed* out = nullptr) {
    // Syntax errors carry a "syntax: " prefix so the tables can tell them apart from rule errors.
    auto doc = feed_document_parse(body);
    if (!doc) return "syntax: " + doc.error().message;
    auto feed = release_feed_read(*doc);
    if (!feed) return feed.error().message;
    // out is written only on success, so a failing read leaves it untouched.
    if (out) *out = *feed;
    return "";
}

}  // namespace

// name is a second key for version, so giving both counts as a repeated version. Repeated keys are
// refused at the top level and in platform entries, except unknown keys such as other. A feed
// without platforms, or with platforms set to null, needs url and signature at the top level.
// pub_date needs a date-time with an offset: 2024-02-29 and second 60.5 pass, while February 30
// fails.
TEST(ReleaseFeed, DocumentRules) {
    // Spliced into the platform cases as a complete url and signature pair.
    const std::string entry = R"({"url":"https://d.example/x.exe","signature":"S"})";
    // error holds read_feed's exact message, including the "syntax: " prefix when parsing failed.
    struct Case {
        std::string body;
        std::string error;  // "" for accepted
    } cases[] = {
        {R"({"version":"1.2.0","url":"https://d.example/x","signature":"S"})", ""},
        {R"({"name":"1.2.0","url":"https://d.example/x","signature":"S"})", ""},
        {R"({"version":"1.2.0","name":"1.2.0","url":"https://d.example/x","signature":"S"})", "duplicate field `version`"},
        {R"({"version":"1.2.0","version":"1.3.0","url":"https://d.example/x","signature":"S"})", "duplicate field `version`"},
        {R"({"version":"1.2.0","url":"https://d.example/x","url":"https://d.example/y","signature":"S"})",
         "duplicate field `url`"},
        {R"({"url":"https://d.example/x","signature":"S"})", "missing field `version`"},
        {R"({"version":"1.2","url":"https://d.example/x","signature":"S"})",
         "unexpected end of input while parsing patch version number"},
        {R"({"version":12,"url":"https://d.example/x","signature":"S"})", "invalid type: integer `12`, expected a string"},
        {R"({"version":"1.2.0","signature":"S"})", "the `url` field was not set on the updater response"},
        {R"({"version":"1.2.0","url":"https://d.example/x"})", "the `signature` field was not set on the updater response"},
        {R"({"version":"1.2.0","platforms":null,"url":"https://d.example/x"})",
         "the `signature` field was not set on the updater response"},
        {R"({"version":"1.2.0","pub_date":"2024-02-30T10:00:00Z","url":"https://d.example/x","signature":"S"})",
         "invalid value for `pub_date`: the 'day' component is out of range"},
        {R"({"version":"1.2.0","pub_date":"yesterday","url":"https://d.example/x","signature":"S"})",
         "invalid value for `pub_date`: the 'year' component could not be parsed"},
        {R"({"version":"1.2.0","pub_date":"2024-02-10T10:00:00","url":"https://d.example/x","signature":"S"})",
         "invalid value for `pub_date`: the 'offset hour' component could not be parsed"},
        {R"({"version":"1.2.0","pub_date":"2024-02-29T23:59:60.5+08:00","notes":null,"url":"https://d.example/x","signature":"S"})", ""},
        {R"({"version":"1.2.0","platforms":{"windows-x86_64":)" + entry + "}}", ""},
        {R"({"version":"1.2.0","platforms":{"windows-x86_64-nsis":{"url":"https://d.example/x"}}})",
         "missing field `signature`"},
        {R"({"version":"1.2.0","platforms":{"windows-x86_64":{"signature":"S"}}})", "missing field `url`"},
        {R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":"https://d.example/x","signature":"S","signature":"T"}}})",
         "duplicate field `signature`"},
        {R"({"version":"1.2.0","other":1,"other":2,"url":"https://d.example/x","signature":"S"})", ""},
        {R"(["1.2.0","notes",null,null,"https://d.example/x","S"])", ""},
        {R"(["1.2.0",null,null,{"windows-x86_64":)" + entry + "}]", ""},
        {R"(["1.2.0"])", "the `url` field was not set on the updater response"},
        {R"("1.2.0")", "invalid type: string \"1.2.0\", expected struct ReleaseFeed"},
        // Repeated keys deeper than the rules look are the document's own business.
        {R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":"https://d.example/x","signature":"S",)"
         R"("extra":{"a":1,"a":2}}}})", ""},
        {R"({"version":"1.2.0","url":"https://d.example/x","signature":"S","x":)" + std::string(127, '[') +
             std::string(127, ']') + "}",
         ""},
        {R"({"version":"1.2.0","url":"https://d.example/x","signature":"S","x":)" + std::string(128, '[') +
             std::string(128, ']') + "}",
         "syntax: recursion limit exceeded: the document nests deeper than 128 levels"},
    };
    // The array form lists fields by position: version, notes, pub_date, platforms, url,
    // signature, as the array cases show. A one-element array therefore lacks url. The depth limit
    // is 128: the top object plus 127 arrays makes 128 levels and passes, while one more array
    // fails.
    for (const auto& c : cases) EXPECT_EQ(read_feed(c.body), c.error) << c.body;

    // Malformed JSON is matched only by prefix, since the rest of the message comes from
    // nlohmann::json's parser.
    EXPECT_TRUE(read_feed("{not json").starts_with("syntax: [json.exception.parse_error"));
    // Nesting far too deep to copy is refused, not built.
    EXPECT_EQ(read_feed(std::string(1'000'000, '[') + std::string(1'000'000, ']')),
              "syntax: recursion limit exceeded: the document nests deeper than 128 levels");
}

// Every leading v is stripped, including both in vv1.2.0, and version_text keeps the rest. notes
// and pub_date come back exactly as written.
TEST(ReleaseFeed, RemovesLeadingVsAndKeepsTheRest) {
    for (const char* v : {"1.2.0", "v1.2.0", "vv1.2.0"}) {
        ReleaseFeed feed;
        ASSERT_EQ(read_feed(std::string(R"({"version":")") + v +
                                R"(","notes":"Fixes","pub_date":"2024-05-01T08:00:00Z","url":"https://d.example/x","signature":"S"})",
                            &feed),
                  "");
        EXPECT_EQ(feed.version_text, "1.2.0");
        EXPECT_EQ(feed.notes, "Fixes");
        EXPECT_EQ(feed.pub_date, "2024-05-01T08:00:00Z");
    }
}

// For windows, x86_64 and nsis, the list is the bundle-specific key followed by the plain one;
// without a bundle type, only the plain key. Bundle names are lower-cased, and an unknown one such
// as dmg gives none.
TEST(PlatformChoice, CandidateKeysInOrder) {
    EXPECT_EQ(platform_candidates("windows", "x86_64", "nsis"),
              (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
    EXPECT_EQ(platform_candidates("windows", "x86_64", std::nullopt), std::vector<std::string>{"windows-x86_64"});
    EXPECT_EQ(bundle_type(), "nsis");
    EXPECT_EQ(bundle_type("AppImage"), "appimage");
    EXPECT_EQ(bundle_type("dmg"), std::nullopt);

    // The table below expects these to be windows-x86_64-nsis and then windows-x86_64, as its
    // fallback message shows.
    auto candidates = platform_candidates(UPDATER_OS, UPDATER_ARCH, bundle_type());
    struct Case {
        const char* platforms;
        std::optional<std::string> target;
        std::string url_or_error;
    } cases[] = {
        {R"({"windows-x86_64-nsis":{"url":"https://d.example/nsis","signature":"S"},
             "windows-x86_64":{"url":"https://d.example/plain","signature":"S"}})",
         std::nullopt, "https://d.example/nsis"},
        {R"({"windows-x86_64":{"url":"https://d.example/plain","signature":"S"}})", std::nullopt,
         "https://d.example/plain"},
        {R"({"linux-x86_64":{"url":"https://d.example/l","signature":"S"}})", std::nullopt,
         "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the response "
         "`platforms` object"},
        {R"({"custom":{"url":"https://d.example/c","signature":"S"}})", std::string("custom"), "https://d.example/c"},
        {R"({"windows-x86_64":{"url":"https://d.example/c","signature":"S"}})", std::string("custom"),
         "the platform `custom` was not found in the response `platforms` object"},
    };
    // The first candidate present wins, in candidate order rather than document order. A named
    // target skips the candidates and, when missing, fails with a message of its own.
    for (const auto& c : cases) {
        ReleaseFeed feed;
        ASSERT_EQ(read_feed(std::string(R"({"version":"1.0.0","platforms":)") + c.platforms + "}", &feed), "");
        auto entry = choose_platform(feed, c.target, candidates);
        EXPECT_EQ(entry ? entry->url.str() : entry.error().message, c.url_or_error) << c.platforms;
    }
    // A flat feed without platforms gives its top-level url and signature whatever the candidates
    // are.
    ReleaseFeed flat;
    ASSERT_EQ(read_feed(R"({"version":"1.0.0","url":"https://d.example/flat","signature":"F"})", &flat), "");
    auto entry = choose_platform(flat, std::nullopt, candidates);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->url.str(), "https://d.example/flat");
    EXPECT_EQ(entry->signature, "F");
}
