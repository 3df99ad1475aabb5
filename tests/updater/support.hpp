#pragma once
// Shared pieces of the updater tests: temporary folders, minisign keys made
// with libsodium or with the minisign tool, and local HTTP(S) servers.
#include <httplib.h>
#include <sodium.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace updater_test {

namespace fs = std::filesystem;

using testsupport::TempDir;

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, std::string_view content);
std::string base64(std::string_view bytes);
// Runs a command through the shell; fails the test when it does not exit 0.
void run(const std::string& command);

// A minisign key pair made with libsodium.
class SodiumKey {
public:
    SodiumKey();
    std::string public_text() const;  // the two-line public key file
    std::string pubkey_base64() const { return base64(public_text()); }
    // The four-line signature file.
    std::string sign_text(std::string_view data, bool prehashed = true, std::string trusted = "timestamp:1") const;
    std::string signature_base64(std::string_view data, bool prehashed = true) const {
        return base64(sign_text(data, prehashed));
    }

    unsigned char key_id[8];
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
};

// A minisign key pair made with the minisign tool, kept in a folder of its own.
class ToolKey {
public:
    ToolKey();
    std::string pubkey_base64() const { return base64(read_file(dir_ / "key.pub")); }
    // Signs data with the tool: legacy "Ed" when legacy, else pre-hashed "ED".
    std::string signature_base64(std::string_view data, bool legacy = false, const std::string& trusted = "") const;

private:
    TempDir dir_;
};

// An HTTP or HTTPS server on 127.0.0.1 and a free port, serving from its own thread.
class LocalServer {
public:
    // routes, when given, registers the handlers before the server listens:
    // its worker threads then see them, and the server they may name, fully made.
    using Routes = std::function<void(LocalServer&)>;
    explicit LocalServer(std::unique_ptr<httplib::Server> server, const Routes& routes = {});
    static std::unique_ptr<LocalServer> plain(const Routes& routes = {});
    static std::unique_ptr<LocalServer> tls(const fs::path& cert, const fs::path& key);
    ~LocalServer();

    httplib::Server& http() { return *server_; }
    int port() const { return port_; }
    std::string url(const std::string& scheme, const std::string& path) const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread thread_;
};

// A test certificate authority and a server certificate it issued.
struct TestPki {
    TempDir dir;
    fs::path ca_cert, server_cert, server_key;
    // names: subjectAltName entries, for example "IP:127.0.0.1,DNS:localhost"
    explicit TestPki(const std::string& names);
};

// A listening socket that never accepts or answers.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Answers every connection with the same raw bytes, then closes it; or, when
// holding, keeps it open and silent until the server goes.
class CannedServer {
public:
    explicit CannedServer(std::string response, bool hold = false);
    ~CannedServer();
    int port() const { return port_; }
    int connections() const { return connections_; }

private:
    std::string response_;
    bool hold_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// A ZIP file with the given entries (name, content, executable).
struct ZipEntry {
    std::string name;
    std::string content;
    bool executable = false;
};
std::string make_zip(const std::vector<ZipEntry>& entries);

}  // namespace updater_test
