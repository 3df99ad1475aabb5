#include "platform/http/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>

namespace platform::http {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    const Client::HeadHandler* on_head;
    const Client::BodyHandler* on_body;
    ResponseHead head;
    bool head_complete = false;  // the current header block has ended
    bool head_delivered = false;
    bool stopped = false;  // the head handler asked to stop
    std::exception_ptr error;
};

// Every header block starts with a status line; only the last block (after
// redirects and interim answers) describes the response the body belongs to.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        t->head = ResponseHead{};
        t->head_complete = false;
        auto rest = line.substr(line.find(' ') == std::string_view::npos ? line.size() : line.find(' ') + 1);
        long code = 0;
        auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), code);
        if (ec == std::errc()) t->head.status = code;
        rest = rest.substr(p - rest.data());
        t->head.reason = std::string(trim(rest));
        return size * count;
    }
    if (trim(line).empty()) {
        t->head_complete = true;
        return size * count;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
        t->head.headers.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    return size * count;
}

bool deliver_head(Transfer& t) {
    if (t.head_delivered) return !t.stopped;
    t.head_delivered = true;
    if (t.head.reason.empty()) t.head.reason = std::string(canonical_reason(t.head.status));
    if (*t.on_head && !(*t.on_head)(t.head)) t.stopped = true;
    return !t.stopped;
}

size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    try {
        if (!deliver_head(*t)) return 0;
        if (*t->on_body) (*t->on_body)(std::span<const char>(data, size * count));
    } catch (...) {
        // Exceptions must not cross the C library; rethrown after the transfer.
        t->error = std::current_exception();
        return 0;
    }
    return size * count;
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
    for (const auto& h : headers)
        if (iequals(h.name, name)) return std::string_view(h.value);
    return std::nullopt;
}

std::string ResponseHead::status_text() const {
    std::string text = std::to_string(status);
    if (!reason.empty()) text += " " + reason;
    return text;
}

std::expected<ResponseHead, Failure> Client::get(const std::string& url, const Headers& headers,
                                                 const HeadHandler& on_head, const BodyHandler& on_body) const {
    global_init();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return std::unexpected(Failure{"failed to create an HTTP client", std::nullopt});
    CURL* c = easy.get();

    std::unique_ptr<curl_slist, SlistDeleter> list;
    for (const auto& h : headers) {
        std::string line = h.name + (h.value.empty() ? ";" : ": " + h.value);
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (!next) return std::unexpected(Failure{"failed to create an HTTP client", std::nullopt});
        list.release();
        list.reset(next);
    }

    Transfer t{&on_head, &on_body, {}, false, false, false, nullptr};
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Larger receive pieces mean fewer callbacks on big downloads.
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_USERAGENT, options_.user_agent.c_str());
    if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    if (options_.timeout) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout->count()));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, options_.accept_invalid_certs ? 0L : 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, options_.accept_invalid_hostnames ? 0L : 2L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body_piece);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    CURLcode rc = curl_easy_perform(c);
    if (t.error) std::rethrow_exception(t.error);
    if (rc == CURLE_WRITE_ERROR && t.stopped) return t.head;
    if (rc != CURLE_OK) {
        std::string message = curl_easy_strerror(rc);
        if (errbuf[0]) message += std::string(": ") + errbuf;
        std::optional<ResponseHead> head;
        if (t.head_delivered || t.head_complete) {
            head = t.head;
            if (head->reason.empty()) head->reason = std::string(canonical_reason(head->status));
        }
        return std::unexpected(Failure{std::move(message), std::move(head)});
    }
    // A response without a body never reached the body callback.
    deliver_head(t);
    return t.head;
}

std::string_view canonical_reason(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "";
    }
}

}  // namespace platform::http
