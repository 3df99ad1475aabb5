#include "platform/app/url.hpp"

#include <glib.h>

#include <memory>

namespace platform {

namespace {

struct UriFree {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
struct TextFree {
    void operator()(char* text) const { g_free(text); }
};
using UriPtr = std::unique_ptr<GUri, UriFree>;
using TextPtr = std::unique_ptr<char, TextFree>;

// GLib's strict mode refuses a '%' that starts no escape, and even with its
// "encoded" flag it rewrites escapes (%41 becomes A, %2f becomes %2F) and
// decodes those in a host. Engines allow a stray '%' and keep escapes as
// they are, so every '%' goes to GLib as "%25", an escape GLib leaves alone,
// and comes back as the '%' it was. GLib splits on delimiters before it looks
// at escapes, so this moves no boundary.
std::string shield(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '%') out += "%25";
        else out += c;
    }
    return out;
}

std::string unshield(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text.substr(i, 3) == "%25") i += 2;
    }
    return out;
}

// The schemes whose hosts engines decode and IDNA-encode; other schemes keep
// a host as the opaque text it is written as.
bool special_scheme(std::string_view scheme) {
    for (std::string_view s : {"http", "https", "ws", "wss", "ftp", "file"})
        if (scheme == s) return true;
    return false;
}

// A host of a special scheme as engines leave it: a name or an IP literal.
// A '%' left in one would be a second spelling of some real host (or, once
// decoded, not a host at all), and the delimiters would end it elsewhere for
// an engine or libcurl than for GLib.
bool plain_host(std::string_view host) {
    if (host.find(':') != std::string_view::npos) return g_hostname_is_ip_address(std::string(host).c_str());
    for (unsigned char c : host)
        if (c <= 0x20 || c == 0x7f || std::string_view("#%/:<>?@[\\]^|").find(char(c)) != std::string_view::npos)
            return false;
    return true;
}

// Strict mode: the relaxed one strips whitespace and, for some schemes, ends
// the host at ';', so its host would not be the engine's.
GUriFlags read_flags(bool names) {
    return GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE | (names ? G_URI_FLAGS_NONE : G_URI_FLAGS_NON_DNS));
}

GUri* read(const std::string& text, bool names, GError** error) {
    if (*error) g_clear_error(error);
    return g_uri_parse(text.c_str(), read_flags(names), error);
}

}  // namespace

Result<Url> Url::parse(std::string_view text) {
    // GLib reads C strings: a NUL inside would silently cut the address short.
    if (text.find('\0') != std::string_view::npos) return fail("URI contains a NUL character");
    const std::string shielded = shield(text);
    GError* error = nullptr;
    UriPtr uri(read(shielded, false, &error));
    // Read again as names where engines decode the host (its scheme is read
    // from GLib's result: asking GLib for the scheme alone interns it, so
    // every new scheme a page names would stay in memory for good).
    const bool special = uri && special_scheme(g_uri_get_scheme(uri.get()));
    if (special) uri.reset(read(shielded, true, &error));
    if (!uri) {
        // GLib quotes parts of the text it was given: they read as written.
        std::string message = error ? unshield(error->message) : "invalid URL";
        if (error) g_error_free(error);
        return fail(message);
    }
    const GUriFlags flags = read_flags(special);

    const char* host = g_uri_get_host(uri.get());
    const std::string scheme = g_uri_get_scheme(uri.get());
    // GLib writes a zone back undecoded, as text it then refuses.
    if (host && std::string_view(host).find(':') != std::string_view::npos &&
        std::string_view(host).find('%') != std::string_view::npos)
        return fail("IPv6 address with a zone in URI");
    if (special && (!host || !*host) && scheme != "file") return fail("URI has no host");
    if (special && host && !plain_host(host))
        return fail("Host ‘" + std::string(host) + "’ in URI has an escape or a delimiter");

    Url url;
    std::string path = g_uri_get_path(uri.get());
    TextPtr written;
    if (host) {
        written.reset(g_uri_to_string(uri.get()));
    } else {
        // GLib removes dot segments even from a path that is opaque text
        // (data:, blob:, mailto:), where they mean nothing; such a path is
        // kept as split.
        char* split = nullptr;
        if (g_uri_split(shielded.c_str(), flags, nullptr, nullptr, nullptr, nullptr, &split, nullptr, nullptr, nullptr) &&
            split[0] != '/')
            path = split;
        g_free(split);
        // A path "//x" without a host would read back as host "x"; "/." in
        // front keeps it a path, and reading removes it again.
        std::string text_path = path.starts_with("//") ? "/." + path : path;
        written.reset(g_uri_join(G_URI_FLAGS_ENCODED, scheme.c_str(), nullptr, nullptr, -1, text_path.c_str(),
                                 g_uri_get_query(uri.get()), g_uri_get_fragment(uri.get())));
    }
    if (!written) return fail("URI cannot be written back as text");
    url.text_ = unshield(written.get());
    url.scheme_ = scheme;
    if (host) url.host_ = unshield(host);
    url.path_ = unshield(path);
    url.port_ = g_uri_get_port(uri.get());
    return url;
}

int Url::effective_port() const {
    if (port_ != -1) return port_;
    if (scheme_ == "http") return 80;
    if (scheme_ == "https") return 443;
    return -1;
}

}  // namespace platform
