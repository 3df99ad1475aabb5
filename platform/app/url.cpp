#include "platform/app/url.hpp"

#include <glib.h>

namespace platform {

Result<Url> Url::parse(std::string_view text) {
    // GLib reads C strings: a NUL inside would silently cut the address short.
    if (text.find('\0') != std::string_view::npos) return fail("URI contains a NUL character");
    std::string s(text);
    GError* error = nullptr;
    // Escapes stay as written, so "%2F" in a path is not turned into a step.
    GUri* uri = g_uri_parse(s.c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE), &error);
    if (!uri) {
        std::string message = error ? error->message : "invalid URL";
        if (error) g_error_free(error);
        return fail(message);
    }
    Url url;
    const char* host = g_uri_get_host(uri);
    const char* path = g_uri_get_path(uri);
    // Removing dot segments can leave "//x" with no host ("foo:/..//x"), which
    // would read back as a host: GLib refuses to write such an address.
    if (!host && path[0] == '/' && path[1] == '/') {
        g_uri_unref(uri);
        return fail("URI without a host has a path that starts with \"//\"");
    }
    char* str = g_uri_to_string(uri);
    if (!str) {
        g_uri_unref(uri);
        return fail("URI cannot be written back as text");
    }
    url.text_ = str;
    g_free(str);
    url.scheme_ = g_uri_get_scheme(uri);
    if (host) url.host_ = host;
    url.path_ = path;
    url.port_ = g_uri_get_port(uri);
    g_uri_unref(uri);
    return url;
}

int Url::effective_port() const {
    if (port_ != -1) return port_;
    if (scheme_ == "http") return 80;
    if (scheme_ == "https") return 443;
    return -1;
}

}  // namespace platform
