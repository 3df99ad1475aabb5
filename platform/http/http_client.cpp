/*
 * Runs one HTTP GET per call over a single reused libcurl easy handle, streaming the body to the
 * caller. build checks the options and turns the fixed headers into a header list kept with the
 * handle; get resets the handle, sets every option again and points three callbacks at one
 * Transfer record on its stack. Header lines are parsed into the response head; the first body
 * piece hands that head to on_head and checks Content-Length; each piece is counted against
 * max_body; a progress callback detects an idle transfer. After the transfer, get maps what the
 * callbacks recorded into a result, raising a handler's exception again and treating a handler's
 * stop as success.
 */
#include "platform/http/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>

#include "platform/app/text.hpp"

namespace platform::http {
namespace {

using Clock = std::chrono::steady_clock;

// Only space, tab, CR and LF count as blank; other whitespace is kept.
std::string_view trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// RFC 9110 token characters.
bool is_token(std::string_view s) {
    // An empty name is no token.
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!(std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos))
            return false;
    return true;
}

// A line break or NUL would end the header line early and start another.
bool is_field_value(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

// curl_global_init runs once per process however many clients are built, and never from two
// threads at once.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The two deleters let unique_ptr free the easy handle and the header list with the library's own
// functions.
struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::unexpected<Failure> build_failure(std::string message) {
    return std::unexpected(Failure{Failure::Kind::Build, std::move(message), std::nullopt});
}

// The message states the limit in bytes; the head is passed along when it had already arrived.
std::unexpected<Failure> too_large_failure(std::uint64_t limit, std::optional<ResponseHead> head) {
    return std::unexpected(Failure{Failure::Kind::TooLarge,
                                   "the response body is larger than the limit of " + std::to_string(limit) + " bytes",
                                   std::move(head)});
}

}  // namespace

// The header list is kept here because the handle is given a pointer to it for every request.
struct Client::State {
    ClientOptions options;
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
};

namespace {

// Lives on get's stack for one transfer; each callback receives its address as the user pointer.
struct Transfer {
    const ClientOptions* options = nullptr;
    const Client::HeadHandler* on_head = nullptr;
    const Client::BodyHandler* on_body = nullptr;
    ResponseHead head;
    bool head_complete = false;  // the current header block has ended
    bool head_delivered = false;
    bool stopped = false;  // a handler asked to stop
    std::optional<Failure::Kind> failed;  // the body limit or the idle limit
    std::uint64_t received = 0;
    // The previous byte count the progress callback saw, so a change in it counts as activity.
    curl_off_t last_dlnow = 0;
    Clock::time_point last_activity = Clock::now();
    std::exception_ptr error;
};

// Every header block starts with a status line; only the last block (after
// redirects and interim answers) describes the response the body belongs to.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    // Every return gives back size * count, since the library aborts the transfer when a header
    // callback returns any other count.
    auto* t = static_cast<Transfer*>(user);
    t->last_activity = Clock::now();
    std::string_view line(data, size * count);
    // A status line resets the head, so the last block wins; "HTTP/1.1 404 Not Found" gives status
    // 404 and reason "Not Found", while "HTTP/2 200" leaves the reason empty for later filling.
    if (line.starts_with("HTTP/")) {
        t->head = ResponseHead{};
        t->head_complete = false;
        // Without a space the rest is empty and the status stays 0.
        auto rest = line.substr(line.find(' ') == std::string_view::npos ? line.size() : line.find(' ') + 1);
        long code = 0;
        auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), code);
        if (ec == std::errc()) t->head.status = code;
        // If no number was read, from_chars leaves p at the start, so the whole rest becomes the
        // reason.
        rest = rest.substr(p - rest.data());
        t->head.reason = std::string(trim(rest));
        return size * count;
    }
    // The blank line ending a block marks the head complete, which decides whether a failure can
    // carry the head.
    if (trim(line).empty()) {
        t->head_complete = true;
        return size * count;
    }
    // A line without a colon is skipped.
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
        t->head.headers.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    return size * count;
}

// Runs once per transfer; later calls only say whether the transfer may go on, that is whether no
// handler stopped it and no limit failed it.
bool deliver_head(Transfer& t) {
    if (t.head_delivered) return !t.stopped && !t.failed;
    t.head_delivered = true;
    if (t.head.reason.empty()) t.head.reason = std::string(canonical_reason(t.head.status));
    // An empty on_head is skipped, as if it had returned true.
    if (*t.on_head && !(*t.on_head)(t.head)) {
        t.stopped = true;
        return false;
    }
    // A body announced larger than the limit is refused before it arrives.
    if (t.options->max_body)
        if (auto length = t.head.header("Content-Length"))
            if (auto n = content_length_value(*length); n && *n > *t.options->max_body) t.failed = Failure::Kind::TooLarge;
    return !t.failed;
}

// Returning anything but n makes the library end the transfer with CURLE_WRITE_ERROR, which get
// maps back to a stop, a limit or an exception.
size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->last_activity = Clock::now();
    try {
        if (!deliver_head(*t)) return 0;
        t->received += n;
        // The count is cumulative: with max_body 1000, pieces of 600 and 600 reach 1200 on the
        // second, which fails before on_body sees it.
        if (t->options->max_body && t->received > *t->options->max_body) {
            t->failed = Failure::Kind::TooLarge;
            return 0;
        }
        if (*t->on_body && !(*t->on_body)(std::span<const char>(data, n))) {
            t->stopped = true;
            return 0;
        }
    } catch (...) {
        // Exceptions must not cross the C library; raised again after the transfer.
        t->error = std::current_exception();
        return 0;
    }
    return n;
}

// Called by the library about once a second even when nothing moves.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
    // Header lines and body pieces also refresh last_activity, so only a transfer where nothing at
    // all moves can stall.
    auto* t = static_cast<Transfer*>(user);
    const auto now = Clock::now();
    if (dlnow != t->last_dlnow) {
        t->last_dlnow = dlnow;
        t->last_activity = now;
    }
    if (t->options->idle_timeout && now - t->last_activity >= *t->options->idle_timeout) {
        t->failed = Failure::Kind::Stalled;
        // A non-zero return makes the library abort the transfer; get reports it as Stalled
        // through failed.
        return 1;
    }
    return 0;
}

// Whole seconds read as seconds: 30000 gives "30 s", 1500 gives "1500 ms".
std::string duration_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
}

}  // namespace

// The first matching header wins when a name repeats.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
    for (const auto& h : headers)
        if (ascii_iequals(h.name, name)) return std::string_view(h.value);
    return std::nullopt;
}

// "+42" gives 42; " 42" passes the character check but fails at the space; a value past UINT64_MAX
// gives nothing.
std::optional<std::uint64_t> content_length_value(std::string_view v) {
    for (char c : v) {
        auto u = static_cast<unsigned char>(c);
        if (!(u == '\t' || (u >= 0x20 && u < 0x7F))) return std::nullopt;
    }
    if (v.starts_with('+')) v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // The test runs before the multiply, since n * 10 + d fits exactly when n is at most
        // (UINT64_MAX - d) / 10.
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

std::string ResponseHead::status_text() const {
    std::string text = std::to_string(status);
    // The server's own reason is ignored here.
    if (auto reason = canonical_reason(status); !reason.empty()) text += " " + std::string(reason);
    return text;
}

Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is complete, because destroying or replacing a unique_ptr<State>
// needs its full type.
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

// Every header and the user agent are checked before the easy handle is made, so a bad option
// fails without creating one.
std::expected<Client, Failure> Client::build(ClientOptions options) {
    global_init();
    if (!is_field_value(options.user_agent)) return build_failure("invalid user agent: it holds a line break or NUL");
    auto state = std::make_unique<State>();
    for (const auto& h : options.headers) {
        if (!is_token(h.name)) return build_failure("invalid HTTP header name `" + h.name + "`");
        if (!is_field_value(h.value))
            return build_failure("invalid value for HTTP header `" + h.name + "`: it holds a line break or NUL");
        // "Name;" is how the library sends a header whose value is empty.
        std::string line = h.name + (h.value.empty() ? ";" : ": " + h.value);
        // On failure the existing list is left as it was and still owned by state, so the early
        // return frees it.
        curl_slist* next = curl_slist_append(state->headers.get(), line.c_str());
        if (!next) return build_failure("failed to create an HTTP client");
        // Appending returns the same head after the first call, and reset on the pointer it
        // already holds would free the list, so ownership is released first.
        state->headers.release();
        state->headers.reset(next);
    }
    state->easy.reset(curl_easy_init());
    if (!state->easy) return build_failure("failed to create an HTTP client");
    state->options = std::move(options);
    return Client(std::move(state));
}

std::expected<ResponseHead, Failure> Client::get(const std::string& url, const HeadHandler& on_head,
                                                 const BodyHandler& on_body) {
    const ClientOptions& o = state_->options;
    CURL* c = state_->easy.get();
    // Resetting clears every option of an earlier call, including its callback data pointers,
    // before this call's Transfer is set.
    curl_easy_reset(c);

    Transfer t;
    t.options = &o;
    t.on_head = &on_head;
    t.on_body = &on_body;
    char errbuf[CURL_ERROR_SIZE] = {0};
    // The same list limits redirects, so https_only also holds for every redirect.
    const char* protocols = o.https_only ? "https" : "http,https";
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // With signals off the library does not use them for timeouts, as a multithreaded process
    // needs.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Larger receive pieces mean fewer callbacks on big downloads.
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_USERAGENT, o.user_agent.c_str());
    if (state_->headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, state_->headers.get());
    if (o.timeout) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(o.timeout->count()));
    // A host check of 2 requires the certificate to match the host name; 0 turns the check off.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, o.accept_invalid_certs ? 0L : 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, o.accept_invalid_hostnames ? 0L : 2L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body_piece);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // The progress callback runs only when NOPROGRESS is 0, so it is set just when an idle limit
    // is wanted.
    if (o.idle_timeout) {
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    }

    CURLcode rc = curl_easy_perform(c);
    // An exception from a handler takes priority over every other outcome.
    if (t.error) std::rethrow_exception(t.error);
    // A stop asked for by a handler is a success that returns the head as far as it came.
    if (rc == CURLE_WRITE_ERROR && t.stopped) return t.head;
    if (rc != CURLE_OK || t.failed) {
        std::optional<ResponseHead> head;
        // The head is attached only when a block was complete or had been delivered, never a
        // half-read one.
        if (t.head_delivered || t.head_complete) {
            head = t.head;
            if (head->reason.empty()) head->reason = std::string(canonical_reason(head->status));
        }
        if (t.failed == Failure::Kind::TooLarge) return too_large_failure(*o.max_body, std::move(head));
        if (t.failed == Failure::Kind::Stalled)
            return std::unexpected(Failure{Failure::Kind::Stalled,
                                           "nothing was received for " + duration_text(*o.idle_timeout),
                                           std::move(head)});
        // The library's general text comes first, then the detail it wrote into errbuf, when there
        // is one.
        std::string message = curl_easy_strerror(rc);
        if (errbuf[0]) message += std::string(": ") + errbuf;
        return std::unexpected(Failure{Failure::Kind::Transfer, std::move(message), std::move(head)});
    }
    // A response without a body never reached the body callback.
    deliver_head(t);
    if (t.failed)  // announced larger than the limit, with no body sent
        return too_large_failure(*o.max_body, t.head);
    // The head returned here has had its reason filled by deliver_head when the server wrote none.
    return t.head;
}

// Maps the registered codes to their standard phrases; any other code, such as 299, gives an empty
// string.
std::string_view canonical_reason(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

}  // namespace platform::http
