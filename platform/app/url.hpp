#pragma once
// Absolute addresses, read with GLib's URI parser (no window system needed).
#include <string>
#include <string_view>

#include "platform/app/error.hpp"

namespace platform {

class Url {
public:
    // Parses an absolute address as engines write them: percent-escapes are
    // kept as written, a '%' that starts no escape included. The text form
    // reads back to the same address. Fails on text GLib cannot read, and on
    // a host of http, https, ws, wss, ftp or file holding an escape or a
    // delimiter (engines never write one; it would name another host).
    static Result<Url> parse(std::string_view text);

    const std::string& str() const { return text_; }
    const std::string& scheme() const { return scheme_; }
    const std::string& host() const { return host_; }
    // The port as written, else the scheme's usual one where GLib knows it
    // (http, https, ws, wss, ftp), else -1.
    int port() const { return port_; }
    // The port as written, else 80/443 for http/https, else -1.
    int effective_port() const;
    const std::string& path() const { return path_; }

    bool operator==(const Url& other) const { return text_ == other.text_; }

private:
    std::string text_, scheme_, host_, path_;
    int port_ = -1;
};

inline Result<Url> url_parse(std::string_view text) { return Url::parse(text); }

}  // namespace platform
