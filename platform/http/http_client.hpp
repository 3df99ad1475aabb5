#pragma once
// A small HTTP client: one request per call, the body delivered piece by piece.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::http {

struct Header {
    std::string name;
    std::string value;
};
using Headers = std::vector<Header>;

// Header names compare without case.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

struct ClientOptions {
    std::string user_agent;
    // Overall limit for one request, body included; empty means none.
    std::optional<std::chrono::milliseconds> timeout;
    bool accept_invalid_certs = false;
    bool accept_invalid_hostnames = false;
};

struct ResponseHead {
    long status = 0;
    std::string reason;  // from the status line, else the standard phrase
    Headers headers;

    std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
    bool success() const { return status >= 200 && status <= 299; }
    // "404 Not Found"
    std::string status_text() const;
};

struct Failure {
    std::string message;
    // Set when the failure came after the response head had arrived (while
    // receiving the body).
    std::optional<ResponseHead> head;
};

class Client {
public:
    // Called once with the final response head, before any body piece;
    // returning false ends the request there without reading the body.
    using HeadHandler = std::function<bool(const ResponseHead&)>;
    // Called for every piece of the body as it arrives.
    using BodyHandler = std::function<void(std::span<const char>)>;

    explicit Client(ClientOptions options) : options_(std::move(options)) {}

    // GET url. On success returns the response head (whatever its status).
    // A head handler that stops the request also counts as success.
    std::expected<ResponseHead, Failure> get(const std::string& url, const Headers& headers, const HeadHandler& on_head,
               const BodyHandler& on_body) const;

    const ClientOptions& options() const { return options_; }

private:
    ClientOptions options_;
};

// The standard reason phrase of a status code, or "" when unknown.
std::string_view canonical_reason(long status);

}  // namespace platform::http
