#include <glib.h>

#include "platform/app/url.hpp"

namespace platform {

Result<Url> Url::parse(std::string_view text) {
    std::string s(text);
    GError* error = nullptr;
    // Escapes stay as written, so "%2F" in a path is not turned into a step.
    GUri* uri = g_uri_parse(s.c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE), &error);
    // A failure without a GError still returns a message.
    if (!uri) {
        std::string message = error ? error->message : "invalid URL";
        if (error) g_error_free(error);
        return fail(message);
    }
    Url url;
    char* str = g_uri_to_string(uri);
    url.text_ = str;
    g_free(str);
    url.scheme_ = g_uri_get_scheme(uri);
    if (const char* h = g_uri_get_host(uri)) url.host_ = h;
    url.path_ = g_uri_get_path(uri);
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
