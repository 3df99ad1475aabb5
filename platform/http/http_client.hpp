#pragma once
// A small HTTP client: one request per call, the body delivered piece by piece.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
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

// A Content-Length value: visible ASCII or tab, optional '+', digits, no overflow.
std::optional<std::uint64_t> content_length_value(std::string_view value);

struct ClientOptions {
    std::string user_agent;
    // Sent with every request.
    Headers headers;
    // Overall limit for one request, body included; empty means none.
    std::optional<std::chrono::milliseconds> timeout;
    // Ends a request that has received nothing for this long; empty means never.
    std::optional<std::chrono::milliseconds> idle_timeout;
    // A body larger than this fails the request, whatever the server announces.
    std::optional<std::uint64_t> max_body;
    // The request and every redirect it follows must use https.
    bool https_only = false;
    bool accept_invalid_certs = false;
    bool accept_invalid_hostnames = false;
};

struct ResponseHead {
    long status = 0;
    std::string reason;  // as the server wrote it, else the standard phrase
    Headers headers;

    std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
    bool success() const { return status >= 200 && status <= 299; }
    // The code with its standard reason phrase, "404 Not Found", whatever the
    // server wrote; only the code when the code has none.
    std::string status_text() const;
};

struct Failure {
    enum class Kind {
        Build,     // the client could not be built from its options
        Transfer,  // connection, TLS, timeout, a broken body
        TooLarge,  // the body exceeds max_body
        Stalled,   // nothing arrived for idle_timeout
    };
    Kind kind = Kind::Transfer;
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
    // Called for every piece of the body as it arrives; returning false ends
    // the request there.
    using BodyHandler = std::function<bool(std::span<const char>)>;

    // Fails when the options cannot make a request: a header name that is no
    // token, a header value or user agent with a line break or NUL.
    static std::expected<Client, Failure> build(ClientOptions options);

    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;
    ~Client();

    // GET url. On success returns the response head (whatever its status).
    // A handler that stops the request also counts as success. An exception
    // from a handler leaves the transfer and is raised again here.
    std::expected<ResponseHead, Failure> get(const std::string& url, const HeadHandler& on_head,
                                             const BodyHandler& on_body);

private:
    struct State;
    explicit Client(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The standard reason phrase of a status code, or "" when unknown.
std::string_view canonical_reason(long status);

}  // namespace platform::http
