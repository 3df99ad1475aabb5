/*
 * Builds the fixtures the updater tests share: byte-exact file and base64 helpers, minisign-format
 * keys and signatures made either directly with libsodium or by running the minisign tool, a test
 * CA and server certificate made by running openssl, local servers, and ZIP archives made with
 * libzip. SodiumKey assembles the key and signature files byte by byte in memory, while ToolKey
 * and TestPki shell out through run and keep their files in a TempDir. LocalServer is bound and
 * running before its constructor returns. SilentServer and CannedServer sit on raw loopback
 * sockets: the first never accepts, and the second replays fixed bytes from a thread that its
 * destructor stops.
 */
#include "support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

namespace updater_test {

// Reads the whole file as raw bytes; a path that cannot be opened gives an empty string, not an
// error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string base64(std::string_view bytes) {
    // The encoded length counts a terminating NUL, so for 3 input bytes the buffer is 5: four
    // characters and the NUL cut off below.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

void run(const std::string& command) {
    // Output is discarded to keep passing runs quiet; std::system returns the shell's status, so a
    // nonzero exit or a missing program fails the assertion, which names the command.
    int rc = std::system((command + " >/dev/null 2>&1").c_str());
    // ASSERT_EQ returns only from run, so the caller goes on after a failed command.
    ASSERT_EQ(rc, 0) << command;
}

SodiumKey::SodiumKey() {
    // sodium_init has to succeed before key generation or random bytes are used.
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    crypto_sign_keypair(pk, sk);
    // A random 8-byte id per key, written into the public key and into each signature, so a
    // verifier can pair them.
    randombytes_buf(key_id, sizeof key_id);
}

std::string SodiumKey::public_text() const {
    // Layout: the tag "Ed", the 8-byte id, then the 32-byte public key; 42 bytes, 56 base64
    // characters.
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(key_id), 8);
    raw.append(reinterpret_cast<const char*>(pk), sizeof pk);
    return "untrusted comment: minisign public key\n" + base64(raw) + "\n";
}

std::string SodiumKey::sign_text(std::string_view data, bool prehashed, std::string trusted) const {
    unsigned char sig[crypto_sign_BYTES];
    // Pre-hashed mode signs the 64-byte BLAKE2b hash of the data and is tagged "ED"; otherwise the
    // data itself is signed under "Ed".
    if (prehashed) {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           nullptr, 0);
        crypto_sign_detached(sig, nullptr, hash, sizeof hash, sk);
    } else {
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk);
    }
    std::string raw = prehashed ? "ED" : "Ed";
    raw.append(reinterpret_cast<const char*>(key_id), 8);
    raw.append(reinterpret_cast<const char*>(sig), sizeof sig);
    // The global signature covers the data signature followed by the trusted comment, so the
    // comment cannot change without breaking it.
    std::string global_input(reinterpret_cast<const char*>(sig), sizeof sig);
    global_input += trusted;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), sk);
    // Four lines: untrusted comment, base64 of tag, id and signature (74 bytes, 100 characters),
    // the trusted comment, then the base64 global signature.
    return "untrusted comment: signature from a test key\n" + base64(raw) + "\ntrusted comment: " + trusted + "\n" +
           base64(std::string_view(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
}

ToolKey::ToolKey() {
    // -W makes the secret key without a password, so signing never prompts; -f lets it overwrite.
    run("minisign -G -W -f -p " + (dir_ / "key.pub").string() + " -s " + (dir_ / "key.sec").string());
}

std::string ToolKey::signature_base64(std::string_view data, bool legacy, const std::string& trusted) const {
    // Shared by every ToolKey, so each signature gets its own data file and never overwrites an
    // earlier one.
    static int counter = 0;
    fs::path file = dir_ / ("data" + std::to_string(++counter));
    write_file(file, data);
    // -l asks for the legacy "Ed" form; -x names the signature file read back below.
    std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + (dir_ / "key.sec").string() +
                          " -m " + file.string() + " -x " + file.string() + ".minisig";
    // Single quotes keep a comment with spaces as one argument; with none given the tool writes
    // its own trusted comment.
    if (!trusted.empty()) command += " -t '" + trusted + "'";
    run(command);
    // The whole signature file in base64, the same shape SodiumKey::signature_base64 returns.
    return base64(read_file(file.string() + ".minisig"));
}

LocalServer::LocalServer(std::unique_ptr<httplib::Server> server, const Routes& routes) : server_(std::move(server)) {
    // Binding first fixes the port, so routes can already build URLs with url().
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (routes) routes(*this);
    // The thread captures this, and the destructor stops and joins it before the members go; the
    // wait below keeps a test's first request from arriving before the server runs.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::unique_ptr<LocalServer> LocalServer::plain(const Routes& routes) {
    return std::make_unique<LocalServer>(std::make_unique<httplib::Server>(), routes);
}

std::unique_ptr<LocalServer> LocalServer::tls(const fs::path& cert, const fs::path& key) {
    // Registers no routes; handlers are added through http() afterwards.
    return std::make_unique<LocalServer>(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()));
}

LocalServer::~LocalServer() {
    // stop makes listen_after_bind return; without it the join would block forever.
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

TestPki::TestPki(const std::string& names) {
    ca_cert = dir / "ca.pem";
    server_cert = dir / "server.pem";
    server_key = dir / "server.key";
    const std::string d = dir.path().string();
    // -nodes leaves the keys unencrypted so the later steps need no passphrase; both certificates
    // last two days.
    run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=updater-test-ca -keyout " + d + "/ca.key -out " +
        ca_cert.string());
    run("openssl req -newkey rsa:2048 -nodes -subj /CN=updater-test-server -keyout " + server_key.string() + " -out " +
        d + "/server.csr");
    // The server certificate's subjectAltName comes from names, so it matches whatever host form
    // the test connects with.
    write_file(dir / "ext.cnf", "subjectAltName=" + names + "\n");
    run("openssl x509 -req -days 2 -in " + d + "/server.csr -CA " + ca_cert.string() + " -CAkey " + d +
        "/ca.key -CAcreateserial -extfile " + d + "/ext.cnf -out " + server_cert.string());
}

namespace {
// A listening socket on a free loopback port.
int listen_on_loopback(int& port) {
    // SOCK_CLOEXEC keeps the socket out of the commands started by run.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 8);
    // The zeroed address asks for port 0, so the kernel picks a free one, read back here with
    // getsockname.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}
}  // namespace

// Clients can connect, since the kernel queues connections in the backlog, but they never get a
// byte back.
SilentServer::SilentServer() {
    fd_ = listen_on_loopback(port_);
}

SilentServer::~SilentServer() { ::close(fd_); }

CannedServer::CannedServer(std::string response, bool hold) : response_(std::move(response)), hold_(hold) {
    fd_ = listen_on_loopback(port_);
    // One connection at a time: when holding, a second client waits in the backlog unanswered
    // until the server goes.
    thread_ = std::thread([this] {
        for (;;) {
            int c = ::accept(fd_, nullptr, nullptr);
            // The destructor's shutdown makes accept fail; a connection accepted as stopping began
            // is closed unanswered.
            if (c < 0 || stopping_) {
                if (c >= 0) ::close(c);
                return;
            }
            ++connections_;
            std::string request;
            char buf[4096];
            // Reads only up to the end of the headers, or until the peer closes or errs; a body is
            // never read.
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            ::send(c, response_.data(), response_.size(), MSG_NOSIGNAL);
            while (hold_ && !stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::close(c);
        }
    });
}

CannedServer::~CannedServer() {
    // Set first, so the thread sees it whether it wakes from accept or from its hold loop; the
    // shutdown then wakes a blocked accept before the join.
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
}

std::string make_zip(const std::vector<ZipEntry>& entries) {
    // The archive is written in a temporary folder and read back; the folder goes when the
    // function returns.
    TempDir dir;
    fs::path file = dir / "archive.zip";
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open failed");
    for (const auto& e : entries) {
        // The buffer is not copied; libzip reads it at zip_close, while entries are still alive.
        zip_source_t* src = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
        zip_int64_t index = zip_file_add(archive, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (index < 0) throw std::runtime_error("zip_file_add failed");
        // The high 16 bits hold the Unix mode: 0100755 is a regular file with rwxr-xr-x, so an
        // executable entry gets 0x81ED0000.
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         (e.executable ? 0100755u : 0100644u) << 16);
    }
    // zip_close is where the entries are actually written.
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
    return read_file(file);
}

}  // namespace updater_test
