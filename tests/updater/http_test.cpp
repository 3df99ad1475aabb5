// The feed check and the download against real local HTTP and HTTPS servers.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <sstream>

#include "platform/updater/updater.hpp"
#include "support.hpp"

using namespace platform;
using namespace platform::updater;
using namespace updater_test;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The path that the templated endpoint in the first FeedCheck test is expected to expand to when
// {{target}} becomes "windows".
const std::string FEED_PATH = "/sorrelkit/stable/windows/latest.json";

// Builds a feed with one platform entry under platform_key; its url and signature are fixed
// placeholders that a check copies into the record as they are.
std::string feed_body(const std::string& version, const std::string& platform_key = "windows-x86_64") {
    return json{{"version", version},
                {"notes", "Faster charts"},
                {"pub_date", "2026-12-01T08:00:00Z"},
                {"platforms", {{platform_key, {{"url", "https://d.example/S-1.2.0.exe"}, {"signature", "SIG"}}}}}}
        .dump();
}

// json::update overwrites keys already present, so `extra` can add switches next to the endpoints
// and pubkey. A timeout of nullopt leaves the builder's own default in place. EXPECT is used
// instead of ASSERT because the function returns a value.
Updater make_updater(const std::vector<std::string>& endpoints, json extra = json::object(),
                     std::optional<std::chrono::milliseconds> timeout = 30s, http::Headers headers = {}) {
    json settings = {{"endpoints", endpoints}, {"pubkey", SodiumKey().pubkey_base64()}};
    settings.update(extra);
    auto read = updater_settings_read(settings);
    EXPECT_TRUE(read) << read.error().message;
    auto builder = updater_builder_new("Sorrelkit", *version_parse("0.1.2"), *read);
    builder.args = {"/opt/sorrelkit/sorrelkit", "--x"};
    builder.headers = std::move(headers);
    if (timeout) builder = updater_builder_timeout(std::move(builder), *timeout);
    auto built = updater_build(std::move(builder));
    EXPECT_TRUE(built);
    return std::move(*built);
}

// Without this switch the tests' plain-http endpoints are not accepted; the redirect test shows a
// redirect to http failing with "Unsupported protocol" when the switch is absent.
const json INSECURE = {{"dangerousInsecureTransportProtocol", true}};

// "none", "update <version>" or "error <text>"
std::string outcome(const UpdateResult<std::optional<UpdateRecord>>& r) {
    if (!r) return "error " + update_error_display(r.error());
    if (!*r) return "none";
    return "update " + (*r)->version;
}

}  // namespace

// The feed says "vv1.2.0" but the record must read "1.2.0"; the other fields are copied from the
// feed, and the args are copied from the builder.
TEST(FeedCheck, AsksTheExpandedUrlWithItsHeadersAndBuildsTheRecord) {
    auto server = LocalServer::plain();
    std::map<std::string, std::string> seen;
    server->http().Get(FEED_PATH, [&](const httplib::Request& req, httplib::Response& res) {
        seen["accept"] = req.get_header_value("Accept");
        seen["agent"] = req.get_header_value("User-Agent");
        res.set_content(feed_body("vv1.2.0"), "application/json");
    });
    auto updater = make_updater({server->url("http", "/sorrelkit/stable/{{target}}/latest.json")}, INSECURE);
    auto r = updater_check(updater);
    ASSERT_EQ(outcome(r), "update 1.2.0");
    EXPECT_EQ(seen["accept"], "application/json");
    EXPECT_EQ(seen["agent"], updater_user_agent());
    const UpdateRecord& rec = **r;
    EXPECT_EQ(rec.notes, "Faster charts");
    EXPECT_EQ(rec.pub_date, "2026-12-01T08:00:00Z");
    EXPECT_EQ(rec.download_url.str(), "https://d.example/S-1.2.0.exe");
    EXPECT_EQ(rec.signature, "SIG");
    EXPECT_EQ(rec.target, "windows");
    EXPECT_EQ(rec.raw_json["notes"], "Faster charts");
    EXPECT_FALSE(rec.timeout.has_value());  // the check's timeout is not the download's
    EXPECT_EQ(rec.install_mode, InstallMode::Passive);
    EXPECT_EQ(rec.args, (std::vector<std::string>{"/opt/sorrelkit/sorrelkit", "--x"}));

    // A configured Accept header is kept as it is.
    auto with_header = make_updater({server->url("http", FEED_PATH)}, INSECURE, 30s, {{"accept", "application/vnd.feed+json"}});
    ASSERT_EQ(outcome(updater_check(with_header)), "update 1.2.0");
    EXPECT_EQ(seen["accept"], "application/vnd.feed+json");
}

// Each case lists the answers of its endpoints in order, and `hits` records how often each was
// asked. For example, "204 first stops" gets no update and never asks the second endpoint, giving
// {1, 0}.
TEST(FeedCheck, EndpointsAndStatusRules) {
    struct Answer {
        int status;
        std::string body;
    };
    const std::string no_signature =
        R"({"version":"1.2.0","platforms":{"windows-x86_64-nsis":{"url":"https://d.example/x"}}})";
    struct Case {
        const char* what;
        std::vector<std::optional<Answer>> answers;  // empty: connection refused
        std::string outcome;
        std::vector<int> hits;
    } cases[] = {
        {"204 first stops", {Answer{204, ""}, Answer{200, feed_body("1.2.0")}}, "none", {1, 0}},
        {"failing then succeeding", {Answer{500, "oops"}, Answer{200, feed_body("1.2.0")}}, "update 1.2.0", {1, 1}},
        {"bad document then good", {Answer{200, no_signature}, Answer{200, feed_body("1.3.0")}}, "update 1.3.0", {1, 1}},
        {"bad document then 404", {Answer{200, no_signature}, Answer{404, ""}}, "error missing field `signature`", {1, 1}},
        {"all non-success", {Answer{404, ""}, Answer{503, ""}},
         "error Could not fetch a valid release JSON from the remote", {1, 1}},
        {"not JSON ends the check", {Answer{200, "<html>"}, Answer{200, feed_body("1.2.0")}}, "error [json.exception", {1, 0}},
        {"refused then good", {std::nullopt, Answer{200, feed_body("1.2.0")}}, "update 1.2.0", {0, 1}},
        {"same version", {Answer{200, feed_body("0.1.2")}}, "none", {1}},
        {"older version", {Answer{200, feed_body("0.1.1")}}, "none", {1}},
        {"build metadata is newer", {Answer{200, feed_body("0.1.2+2")}}, "update 0.1.2+2", {1}},
        {"same version without usable entry", {Answer{200, feed_body("0.1.2", "linux-x86_64")}},
         "error None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
         "response `platforms` object",
         {1}},
    };
    for (const auto& c : cases) {
        auto server = LocalServer::plain();
        std::vector<std::string> endpoints;
        // The handlers run on server threads, so the counters are atomics; a vector built with a
        // size makes one counter per endpoint without copying any.
        std::vector<std::atomic<int>> hits(c.answers.size());
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            std::string path = "/e" + std::to_string(i);
            if (!c.answers[i]) {
                // Port 1 refuses the connection, so this endpoint is never asked and its count
                // stays 0.
                endpoints.push_back("http://127.0.0.1:1/refused");
                continue;
            }
            endpoints.push_back(server->url("http", path));
            // The answer and the index are captured by value, because the loop's locals change;
            // the hit counters are captured by reference.
            server->http().Get(path, [&, i, answer = *c.answers[i]](const httplib::Request&, httplib::Response& res) {
                ++hits[i];
                res.status = answer.status;
                if (!answer.body.empty()) res.set_content(answer.body, "application/json");
            });
        }
        auto r = updater_check(make_updater(endpoints, INSECURE));
        EXPECT_TRUE(outcome(r).starts_with(c.outcome)) << c.what << ": " << outcome(r);
        for (std::size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i].load(), c.hits[i]) << c.what << " endpoint " << i;
    }
}

// The first endpoint refuses the connection and the second answers 404. The result must be the
// connection error of kind Http, not the generic "Could not fetch" message.
TEST(FeedCheck, RefusedConnectionIsRememberedPastLaterNonSuccess) {
    auto server = LocalServer::plain();
    server->http().Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    auto r = updater_check(make_updater({"http://127.0.0.1:1/feed", server->url("http", "/missing")}, INSECURE));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, UpdateError::Kind::Http);
    // "onnect" matches both "Connect" and "connect", whichever casing the message uses.
    EXPECT_NE(r.error().message.find("onnect"), std::string::npos) << r.error().message;
}

TEST(FeedCheck, BrokenSuccessBodyEndsTheCheck) {
    // The head arrives, the body never does.
    CannedServer truncated("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n");
    auto next = LocalServer::plain();
    int asked = 0;
    next->http().Get(FEED_PATH, [&](const httplib::Request&, httplib::Response& res) {
        ++asked;
        res.set_content(feed_body("1.2.0"), "application/json");
    });
    auto r = updater_check(make_updater(
        {"http://127.0.0.1:" + std::to_string(truncated.port()) + FEED_PATH, next->url("http", FEED_PATH)}, INSECURE));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, UpdateError::Kind::Http) << r.error().message;
    // A failed body read on a success status ends the check, so the second endpoint is never
    // asked.
    EXPECT_EQ(asked, 0);
}

TEST(FeedCheck, NeverAnsweringServerIsAbandonedAfterTheTimeout) {
    SilentServer silent;
    auto server = LocalServer::plain();
    server->http().Get(FEED_PATH, [](const httplib::Request&, httplib::Response& res) {
        res.set_content(feed_body("1.2.0"), "application/json");
    });
    const std::string silent_url = "http://127.0.0.1:" + std::to_string(silent.port()) + FEED_PATH;
    // With a 1 s limit and only the silent server, the check must fail with a message naming a
    // timeout.
    auto alone = updater_check(make_updater({silent_url}, INSECURE, 1s));
    ASSERT_FALSE(alone);
    EXPECT_NE(alone.error().message.find("Timeout"), std::string::npos) << alone.error().message;
    // The limit holds for the answering server too: one a busy machine stays well within.
    EXPECT_EQ(outcome(updater_check(make_updater({silent_url, server->url("http", FEED_PATH)}, INSECURE, 5s))),
              "update 1.2.0");
}

TEST(FeedCheck, HttpsNeedsATrustedCertificateUnlessTheSwitchesSayOtherwise) {
    TestPki pki_ip("IP:127.0.0.1");
    TestPki pki_name("DNS:updates.invalid");
    for (TestPki* pki : {&pki_ip, &pki_name}) {
        auto server = LocalServer::tls(pki->server_cert, pki->server_key);
        server->http().Get(FEED_PATH, [](const httplib::Request&, httplib::Response& res) {
            res.set_content(feed_body("1.2.0"), "application/json");
        });
        const std::vector<std::string> endpoint{server->url("https", FEED_PATH)};
        const bool name_matches = pki == &pki_ip;

        auto strict = updater_check(make_updater(endpoint));
        ASSERT_FALSE(strict);
        EXPECT_EQ(strict.error().kind, UpdateError::Kind::Http);
        EXPECT_NE(strict.error().message.find("SSL"), std::string::npos) << strict.error().message;

        auto certs = updater_check(make_updater(endpoint, {{"dangerousAcceptInvalidCerts", true}}));
        EXPECT_EQ(outcome(certs).starts_with("update"), name_matches) << outcome(certs);

        auto both = updater_check(
            make_updater(endpoint, {{"dangerousAcceptInvalidCerts", true}, {"dangerousAcceptInvalidHostnames", true}}));
        EXPECT_EQ(outcome(both), "update 1.2.0");
    }
}

namespace {

// A chunked body that goes on until the client hangs up.
void endless_body(httplib::Response& res, const char* type) {
    // Writes 64 KiB blocks until sink.write returns false, which happens once the client stops
    // reading; returning false then ends the response.
    res.set_chunked_content_provider(type, [](std::size_t, httplib::DataSink& sink) {
        const std::string block(1 << 16, ' ');
        while (sink.write(block.data(), block.size())) {
        }
        return false;
    });
}

std::string canned_url(const CannedServer& server, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(server.port()) + path;
}

}  // namespace

// Two ways past the 4 MiB feed limit: a body that never ends, and a Content-Length of a trillion
// bytes. Both must give the same text and must not fall through to the next endpoint.
TEST(FeedCheck, OversizedFeedEndsTheCheckWithAClearText) {
    auto next = LocalServer::plain();
    int asked = 0;
    next->http().Get(FEED_PATH, [&](const httplib::Request&, httplib::Response& res) {
        ++asked;
        res.set_content(feed_body("1.2.0"), "application/json");
    });
    auto endless = LocalServer::plain();
    endless->http().Get(FEED_PATH, [](const httplib::Request&, httplib::Response& res) {
        endless_body(res, "application/json");
    });
    // The announced length alone is enough to refuse; only a few body bytes are ever sent.
    CannedServer announced("HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\n{\"version\":");
    for (const std::string& url : {endless->url("http", FEED_PATH), canned_url(announced, FEED_PATH)}) {
        auto r = updater_check(make_updater({url, next->url("http", FEED_PATH)}, INSECURE));
        EXPECT_EQ(outcome(r), "error The release feed is larger than the limit of 4 MiB") << url;
    }
    EXPECT_EQ(asked, 0);
}

// A redirect from https to plain http is refused unless insecure transport is switched on, and
// then the plain server must actually be asked; the https-to-https redirect needs only the test
// certificate to be accepted.
TEST(FeedCheck, RedirectsStayOnHttpsUnlessInsecureTransportIsAllowed) {
    TestPki pki("IP:127.0.0.1");
    auto plain = LocalServer::plain();
    int plain_asked = 0;
    plain->http().Get(FEED_PATH, [&](const httplib::Request&, httplib::Response& res) {
        ++plain_asked;
        res.set_content(feed_body("1.2.0"), "application/json");
    });
    auto tls = LocalServer::tls(pki.server_cert, pki.server_key);
    tls->http().Get(FEED_PATH, [](const httplib::Request&, httplib::Response& res) {
        res.set_content(feed_body("1.3.0"), "application/json");
    });
    tls->http().Get("/to-https", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(tls->url("https", FEED_PATH), 302);
    });
    tls->http().Get("/to-http", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(plain->url("http", FEED_PATH), 302);
    });
    const json trust_test_cert = {{"dangerousAcceptInvalidCerts", true}};
    json insecure = trust_test_cert;
    insecure.update(INSECURE);
    struct Case {
        const char* path;
        json settings;
        std::string outcome;
        int plain_asked;
    } cases[] = {
        {"/to-https", trust_test_cert, "update 1.3.0", 0},
        {"/to-http", trust_test_cert, "error Unsupported protocol", 0},
        {"/to-http", insecure, "update 1.2.0", 1},
    };
    for (const auto& c : cases) {
        plain_asked = 0;
        auto r = updater_check(make_updater({tls->url("https", c.path)}, c.settings));
        EXPECT_TRUE(outcome(r).starts_with(c.outcome)) << c.path << ": " << outcome(r);
        EXPECT_EQ(plain_asked, c.plain_asked) << c.path;
    }
}

// A header with a CR LF in its value, or a space in its name, stops the client from being built.
// Neither endpoint is asked, and the error is of kind Http.
TEST(FeedCheck, ClientThatCannotBeBuiltEndsTheCheckAtOnce) {
    auto server = LocalServer::plain();
    int asked = 0;
    server->http().Get(FEED_PATH, [&](const httplib::Request&, httplib::Response& res) {
        ++asked;
        res.set_content(feed_body("1.2.0"), "application/json");
    });
    struct Case {
        http::Header header;
        std::string error;
    } cases[] = {
        // A line break would smuggle a header of its own into the request.
        {{"X-Channel", "stable\r\nX-Injected: 1"},
         "invalid value for HTTP header `X-Channel`: it holds a line break or NUL"},
        {{"Bad Name", "x"}, "invalid HTTP header name `Bad Name`"},
    };
    for (const auto& c : cases) {
        auto r = updater_check(make_updater({server->url("http", FEED_PATH), server->url("http", FEED_PATH)}, INSECURE,
                                            30s, {c.header}));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, UpdateError::Kind::Http);
        EXPECT_EQ(update_error_display(r.error()), c.error);
    }
    EXPECT_EQ(asked, 0);
}

namespace {

// pieces holds the (bytes, announced total) pair of each progress call; finished counts finish
// calls; finished_before_piece flags a progress call that arrived after a finish call. result
// starts as a "not run" failure until download sets it.
struct Download {
    std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> pieces;
    int finished = 0;
    bool finished_before_piece = false;
    UpdateResult<VerifiedInstaller> result = update_fail(UpdateError::Kind::Http, "not run");
};

// The signature is made over `data`, so passing bytes other than those the URL serves yields a
// record that must fail verification.
UpdateRecord record_for(const std::string& url, const SodiumKey& key, std::string_view data) {
    UpdateRecord r;
    r.download_url = *Url::parse(url);
    r.app_name = "Sorrelkit";
    r.version = "1.2.0";
    r.pubkey = key.pubkey_base64();
    r.signature = key.signature_base64(data);
    return r;
}

// The callbacks capture d by reference, so the counts they record end up in the returned value.
Download download(const UpdateRecord& record) {
    Download d;
    d.result = update_download(
        record,
        [&](std::size_t n, std::optional<std::uint64_t> total) {
            if (d.finished) d.finished_before_piece = true;
            d.pieces.emplace_back(n, total);
        },
        [&] { ++d.finished; });
    return d;
}

}  // namespace

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // TMPDIR points into tmp for every test, so any file a download leaves behind would show
        // up there; TearDown unsets it.
        setenv("TMPDIR", tmp.path().c_str(), 1);
        server->http().Get("/with-length", [this](const httplib::Request& req, httplib::Response& res) {
            accept = req.get_header_value("Accept");
            res.set_content(payload, "application/octet-stream");
        });
        server->http().Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
            // Sent as 10000-byte chunks with no Content-Length, so progress reports carry no
            // total.
            res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
                for (std::size_t at = 0; at < payload.size(); at += 10000)
                    sink.write(payload.data() + at, std::min<std::size_t>(10000, payload.size() - at));
                sink.done();
                return true;
            });
        });
        server->http().Get("/large", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
                for (std::size_t at = 0; at < large.size(); at += 10000)
                    sink.write(large.data() + at, std::min<std::size_t>(10000, large.size() - at));
                sink.done();
                return true;
            });
        });
        server->http().Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        server->http().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
            endless_body(res, "application/octet-stream");
        });
        // A piece every 100 ms: slower than any idle limit a test sets, and far
        // from idle for it, even on a busy machine.
        server->http().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
                // For the 300002-byte payload a piece is 300002/15+1 = 20001 bytes, which gives 15
                // pieces after a 100 ms pause each, about 1.5 s in all.
                const std::size_t piece = payload.size() / 15 + 1;
                for (std::size_t at = 0; at < payload.size(); at += piece) {
                    std::this_thread::sleep_for(100ms);
                    sink.write(payload.data() + at, std::min(piece, payload.size() - at));
                }
                sink.done();
                return true;
            });
        });
    }
    void TearDown() override { unsetenv("TMPDIR"); }

    TempDir tmp;
    std::unique_ptr<LocalServer> server = LocalServer::plain();
    SodiumKey key;
    // 300002 bytes starting with "MZ", like the other installer bodies in these tests.
    std::string payload = "MZ" + std::string(300000, 'p');
    // Several times the buffer's first size, so it grows while being hashed.
    std::string large = [] {
        std::string bytes = "MZ";
        // Grows until it holds 5 MiB + 12345 = 5255225 bytes, each taken from the top 8 bits of i
        // multiplied by a fixed constant, so the bytes vary along the buffer.
        for (std::uint32_t i = 0; bytes.size() < (5u << 20) + 12345; ++i) bytes += static_cast<char>((i * 2654435761u) >> 24);
        return bytes;
    }();
    std::string accept;
};

TEST_F(DownloadTest, ReportsEveryPieceWithAndWithoutContentLength) {
    for (const char* path : {"/with-length", "/chunked"}) {
        auto d = download(record_for(server->url("http", path), key, payload));
        ASSERT_TRUE(d.result) << d.result.error().message;
        EXPECT_EQ(d.result->bytes().size(), payload.size());
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), d.result->bytes().begin()));
        std::size_t sum = 0;
        for (auto [n, total] : d.pieces) {
            sum += n;
            // With Content-Length every report carries the full size; the chunked route carries no
            // total.
            if (std::string(path) == "/with-length") EXPECT_EQ(total, payload.size());
            else EXPECT_EQ(total, std::nullopt);
        }
        EXPECT_EQ(sum, payload.size()) << path;
        // More than one progress report shows that progress is reported per piece, not once at the
        // end.
        EXPECT_GT(d.pieces.size(), 1u) << path;
        EXPECT_EQ(d.finished, 1);
        EXPECT_FALSE(d.finished_before_piece);
    }
    EXPECT_EQ(accept, "application/octet-stream");
}

// Signatures are made in both forms over the genuine bytes, and over copies with one bit flipped
// near the end or at index 3. Only the two signatures over the genuine bytes must pass, and they
// must return the exact downloaded bytes.
TEST_F(DownloadTest, InstallerIsHashedWhileItsBufferGrows) {
    std::string late_change = large, early_change = large;
    late_change[large.size() - 100] ^= 0x01;
    early_change[3] ^= 0x01;
    struct Case {
        const std::string* signed_bytes;
        bool prehashed;
    } cases[] = {{&large, true}, {&large, false}, {&late_change, true}, {&early_change, true}, {&late_change, false}};
    for (const auto& c : cases) {
        auto record = record_for(server->url("http", "/large"), key, *c.signed_bytes);
        record.signature = key.signature_base64(*c.signed_bytes, c.prehashed);
        auto d = download(record);
        // Pointer identity marks the case that signed the very bytes the server sends.
        const bool genuine = c.signed_bytes == &large;
        EXPECT_EQ(d.result ? "" : d.result.error().message, genuine ? "" : "The signature verification failed")
            << "prehashed " << c.prehashed;
        if (d.result) {
            const auto bytes = d.result->bytes();
            EXPECT_TRUE(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()) == large);
        }
        // About 526 chunks of 10000 bytes are sent, so more than 100 progress reports are
        // expected.
        EXPECT_GT(d.pieces.size(), 100u);
    }
}

// Every case must fail, and after all of them tmp must still be empty.
TEST_F(DownloadTest, FailuresWriteNothing) {
    SodiumKey other;
    auto wrong_key = record_for(server->url("http", "/with-length"), key, payload);
    wrong_key.signature = other.signature_base64(payload);
    auto tampered = record_for(server->url("http", "/with-length"), key, payload + "x");
    // The status text is the code's own reason phrase, whatever the server wrote.
    CannedServer nope("HTTP/1.1 404 Nope\r\nContent-Length: 0\r\n\r\n");
    CannedServer maintenance("HTTP/1.1 503 Maintenance\r\nContent-Length: 0\r\n\r\n");
    CannedServer odd("HTTP/1.1 599 Odd Answer\r\nContent-Length: 0\r\n\r\n");
    // Announced far past the limit: refused before a byte is kept.
    CannedServer huge("HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\nMZ");
    auto endless = record_for(server->url("http", "/endless"), key, payload);
    // The 1 MiB cap replaces the 1 GiB default, so the endless body is cut off early with that
    // limit in the text.
    endless.max_installer_size = 1 << 20;
    struct Case {
        UpdateRecord record;
        std::string error;
    } cases[] = {
        {record_for(server->url("http", "/missing"), key, payload),
         "`Download request failed with status: 404 Not Found`"},
        {record_for(canned_url(nope, "/i"), key, payload), "`Download request failed with status: 404 Not Found`"},
        {record_for(canned_url(maintenance, "/i"), key, payload),
         "`Download request failed with status: 503 Service Unavailable`"},
        {record_for(canned_url(odd, "/i"), key, payload), "`Download request failed with status: 599`"},
        {record_for(canned_url(huge, "/i"), key, payload), "The installer download is larger than the limit of 1 GiB"},
        {endless, "The installer download is larger than the limit of 1 MiB"},
        {wrong_key, "The signature was created with a different key than the one provided"},
        {tampered, "The signature verification failed"},
        {record_for("http://127.0.0.1:1/refused", key, payload), "Couldn't connect to server"},
    };
    for (const auto& c : cases) {
        auto d = download(c.record);
        ASSERT_FALSE(d.result);
        EXPECT_TRUE(update_error_display(d.result.error()).starts_with(c.error)) << update_error_display(d.result.error());
        // Only a rejected HTTP status gives the DownloadStatus kind; every other failure here must
        // have a different kind.
        EXPECT_EQ(d.result.error().kind == UpdateError::Kind::DownloadStatus, c.error.starts_with("`Download"));
    }
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

namespace {

// The largest address space this process has held, from /proc.
std::uint64_t peak_virtual_bytes() {
    // VmPeak is given in kB. substr(7) drops "VmPeak:", and stoull skips the spaces and stops at "
    // kB". If the line is missing, 0 is returned.
    std::istringstream status(read_file("/proc/self/status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmPeak:")) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

}  // namespace

// 943718400 bytes is 900 MiB. Only 1 MiB plus "MZ" arrives, and the peak address space may grow by
// less than 256 MiB, so the announced length must not be reserved up front.
TEST_F(DownloadTest, AnnouncedLengthReservesNothingAhead) {
    // 900 MiB announced, within the limit; 1 MiB sent, then the server hangs up.
    CannedServer liar("HTTP/1.1 200 OK\r\nContent-Length: 943718400\r\n\r\nMZ" + std::string(1 << 20, 'x'));
    const auto before = peak_virtual_bytes();
    auto d = download(record_for(canned_url(liar, "/i"), key, payload));
    ASSERT_FALSE(d.result);
    EXPECT_EQ(d.result.error().kind, UpdateError::Kind::Http) << d.result.error().message;
    EXPECT_LT(peak_virtual_bytes() - before, 256u << 20);
}

TEST_F(DownloadTest, StalledDownloadFailsButASlowOneFinishes) {
    SilentServer never_answers;
    // The head promises 1000 bytes, but only a short piece follows before the transfer stops.
    CannedServer stops_midway("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nMZ half of it", true);
    for (const std::string& url : {"http://127.0.0.1:" + std::to_string(never_answers.port()) + "/i",
                                   canned_url(stops_midway, "/i")}) {
        auto record = record_for(url, key, payload);
        // With a 1 s idle limit, both the server that never answers and the one that stops midway
        // must fail with the stall message, and the finish callback must not be called.
        record.idle_timeout = 1s;
        auto d = download(record);
        ASSERT_FALSE(d.result) << url;
        EXPECT_EQ(d.result.error().kind, UpdateError::Kind::Http);
        EXPECT_EQ(update_error_display(d.result.error()), "The download stalled: nothing was received for 1 s") << url;
        EXPECT_EQ(d.finished, 0);
    }

    // Takes longer than the idle limit, but something arrives all the time.
    auto slow = record_for(server->url("http", "/slow"), key, payload);
    // The same 1 s idle limit with about 1.5 s of transfer still succeeds, because a piece arrives
    // every 100 ms.
    slow.idle_timeout = 1s;
    auto d = download(slow);
    ASSERT_TRUE(d.result) << d.result.error().message;
    EXPECT_EQ(d.result->bytes().size(), payload.size());
    EXPECT_EQ(UpdateRecord().idle_timeout, 60s);  // the product's limit
}

TEST_F(DownloadTest, CallbackExceptionsComeBackAsErrors) {
    const auto record = record_for(server->url("http", "/with-length"), key, payload);
    // This generic lambda fits both callback types and throws a std::runtime_error, whose text
    // must appear in the error.
    const auto failing = [](auto&&...) { throw std::runtime_error("title request failed"); };
    struct Case {
        ChunkCallback on_chunk;
        FinishCallback on_finish;
        std::string error;
    } cases[] = {
        {failing, nullptr, "the download's progress callback failed: title request failed"},
        {nullptr, failing, "the download's finish callback failed: title request failed"},
        {[](std::size_t, std::optional<std::uint64_t>) { throw 42; }, nullptr,
         "the download's progress callback failed: unknown exception"},
    };
    for (const auto& c : cases) {
        // Optional, because the result is assigned inside EXPECT_NO_THROW.
        std::optional<UpdateResult<void>> r;
        // A throw from either callback must not escape. It comes back as a Callback error, where
        // an exception that is not a std::exception is shown as "unknown exception".
        EXPECT_NO_THROW(r = update_download_and_install(record, c.on_chunk, c.on_finish));
        ASSERT_TRUE(r && !*r);
        EXPECT_EQ(r->error().kind, UpdateError::Kind::Callback);
        EXPECT_EQ(update_error_display(r->error()), c.error);
    }
    // Failing callbacks also leave no file behind in tmp.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}
