// Times download + signature check of a signed installer from a local server,
// next to its floor (the larger of the same download alone and the same check
// of the installer in memory, timed in the same round), and to `curl -o` of
// the same file followed by `minisign -V`, and reports the peak resident
// memory of this process. Then times the feed reader on 1 MB feeds of several
// shapes.
//   updater_bench [size in MB, default 100] [rounds, default 5]
#include <httplib.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/http/http_client.hpp"
#include "platform/updater/download_buffer.hpp"
#include "platform/updater/feed.hpp"
#include "platform/updater/minisign.hpp"
#include "platform/updater/updater.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Reads the whole file in binary mode into one string.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string base64_of_file(const fs::path& p) {
    std::string text = read_text(p);
    // The encoded length counts a terminating NUL. For example, 3 bytes encode to 4 characters
    // plus the NUL, so the resize below drops that last byte.
    std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// All output is discarded, and system's raw status is returned, so callers only test it against
// zero.
int sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Serves the file at /installer from a child process, so its memory is not ours.
pid_t serve(const fs::path& file, int& port) {
    // The pipe carries the port the child bound back to the parent. The parent blocks in read
    // until it arrives, so the URL is built only once the server is bound.
    int pipefd[2];
    if (pipe(pipefd) != 0) std::exit(1);
    pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        httplib::Server server;
        const auto size = fs::file_size(file);
        // Each request opens its own stream, shared with the content provider. httplib calls the
        // provider with the offset of the next byte still to send.
        server.Get("/installer", [&](const httplib::Request&, httplib::Response& res) {
            auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
            res.set_content_provider(size, "application/octet-stream",
                                     [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         // At most 1 MiB is read per call, after seeking to the
                                         // offset; a 100 MB installer takes about 100 calls.
                                         std::vector<char> buf(std::min<std::size_t>(length, 1 << 20));
                                         in->seekg(static_cast<std::streamoff>(offset));
                                         in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
                                         sink.write(buf.data(), static_cast<std::size_t>(in->gcount()));
                                         return true;
                                     });
        });
        // Binds a port the system picks on the loopback address, and listens only after that port
        // has been written to the parent.
        int p = server.bind_to_any_port("127.0.0.1");
        if (write(pipefd[1], &p, sizeof p) != sizeof p) _exit(1);
        close(pipefd[1]);
        server.listen_after_bind();
        // _exit ends the child without running exit handlers or flushing the stdio buffers it
        // copied from the parent.
        _exit(0);
    }
    close(pipefd[1]);
    // Exits if the child closed the pipe without delivering a whole port number.
    if (read(pipefd[0], &port, sizeof port) != sizeof port) std::exit(1);
    close(pipefd[0]);
    return pid;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sorts a copy and, for an even count, returns the upper of the two middle values, e.g. index 2 of
// four. The vectors are never empty here, because rounds is at least 1 and main returns before
// printing if any round failed.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The same download into the same kind of buffer, with no signature check.
bool download_alone(const std::string& url) {
    platform::http::ClientOptions options;
    options.user_agent = platform::updater::updater_user_agent();
    auto client = platform::http::Client::build(std::move(options));
    if (!client) return false;
    platform::updater::DownloadBuffer buffer;
    // The first callback judges the response head. The second gets each body piece and hands back
    // the result of appending it.
    auto head = client->get(
        url, [](const platform::http::ResponseHead& h) { return h.success(); },
        [&](std::span<const char> piece) {
            return buffer.append({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
        });
    // True only when the client was built and the final head reports success.
    return head && head->success();
}

// Feeds of about 1 MB whose shapes have made readers slow: many empty objects
// or arrays under an ignored key, many repeated keys, deep nesting repeated,
// many platform entries, one long string.
std::vector<std::pair<std::string, std::string>> feed_shapes() {
    // Every shape except the two platform ones starts with this head, so the release fields are
    // present and the bulk sits under the key ignored.
    const std::string head = R"({"version":"1.2.0","url":"https://d.example/x","signature":"S","ignored":)";
    const std::size_t target = 1'000'000;
    // Appends items until the body reaches the target, so it ends at most one item past 1,000,000
    // bytes. It then drops the trailing comma and closes the inner value and the outer object.
    auto repeat = [&](const std::string& open, const std::string& item, const std::string& close) {
        std::string body = head + open;
        while (body.size() < target) body += item;
        if (body.back() == ',') body.pop_back();
        return body + close + "}";
    };
    std::vector<std::pair<std::string, std::string>> shapes;
    shapes.emplace_back("empty objects", repeat("[", "{},", "]"));
    shapes.emplace_back("empty arrays", repeat("[", "[],", "]"));
    shapes.emplace_back("repeated keys", repeat("{", R"("k":1,)", "}"));
    // Each item is 120 opening brackets, 120 closing brackets and a comma, 241 bytes, so about
    // 4,150 of them fill the feed.
    std::string deep = std::string(120, '[') + std::string(120, ']') + ",";
    shapes.emplace_back("deep nesting", repeat("[", deep, "]"));
    std::string platforms = R"({"version":"1.2.0","platforms":{)";
    // Adds entries p0, p1, and so on until the target. The last comma becomes the brace closing
    // platforms, and the added brace closes the outer object.
    for (int i = 0; platforms.size() < target; ++i)
        platforms += "\"p" + std::to_string(i) + R"(":{"url":"https://d.example/x","signature":"S"},)";
    platforms.back() = '}';
    shapes.emplace_back("platform entries", platforms + "}");
    shapes.emplace_back("long string", head + "\"" + std::string(target, 'x') + "\"}");
    // A long platform key whose entry repeats many different keys.
    std::string entry = R"({"version":"1.2.0","platforms":{")" + std::string(target / 2, 'p') +
                        R"(":{"url":"https://d.example/x","signature":"S")";
    // Each step writes the same key twice, so every key in the entry repeats. The three closing
    // braces end the entry, platforms and the outer object.
    for (int i = 0; entry.size() < target; ++i) entry += ",\"k" + std::to_string(i) + "\":1,\"k" + std::to_string(i) + "\":1";
    shapes.emplace_back("repeats, long key", entry + "}}}");
    return shapes;
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) return 1;
    // Megabytes are shifted into bytes, so 100 gives 104,857,600; a rounds argument below 1
    // becomes 1.
    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::uint64_t size = megabytes << 20;

    char pattern[] = "/tmp/updater-bench-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern then names the directory it created.
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    const fs::path file = dir / "installer.exe", pub = dir / "key.pub", sec = dir / "key.sec";
    {
        std::ofstream out(file, std::ios::binary);
        // The fixed seed makes every run write the same bytes. Each block is 131,072 words, which
        // is 1 MiB.
        std::mt19937_64 rng(42);
        std::vector<std::uint64_t> block(1 << 17);
        for (std::uint64_t written = 0; written < size;) {
            for (auto& w : block) w = rng();
            // Only the first block gets MZ as its first two bytes, since written is zero only
            // then.
            if (written == 0) reinterpret_cast<char*>(block.data())[0] = 'M', reinterpret_cast<char*>(block.data())[1] = 'Z';
            // size is a whole number of MiB, so n is always a full block.
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - written, block.size() * 8));
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
            written += n;
        }
    }
    // -W makes a key without a password and -f overwrites an old one. Signing writes
    // installer.exe.minisig beside the file, which the record and the tool command both read.
    if (sh("minisign -G -W -f -p " + pub.string() + " -s " + sec.string()) != 0 ||
        sh("minisign -S -s " + sec.string() + " -m " + file.string()) != 0) {
        std::fprintf(stderr, "minisign failed\n");
        return 1;
    }

    int port = 0;
    pid_t server = serve(file, port);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/installer";

    platform::updater::UpdateRecord record;
    record.app_name = "Sorrelkit";
    record.version = "1.2.0";
    record.download_url = *platform::Url::parse(url);
    record.pubkey = base64_of_file(pub);
    record.signature = base64_of_file(file.string() + ".minisig");

    // && runs the check only when curl exits with zero, and the download to disk and the check are
    // timed together.
    const std::string tool = "curl -s -o " + (dir / "copy.exe").string() + " " + url + " && minisign -V -q -p " +
                             pub.string() + " -x " + file.string() + ".minisig -m " + (dir / "copy.exe").string();

    std::vector<double> ours, theirs, received, alone, hashing, over_floor;
    bool ok = true;
    // Each round runs the plain download, the in-memory check, the updater, then curl and
    // minisign, in that order. A failure stops the loop; the last one does so through the loop
    // condition, since it has no break.
    for (int i = 0; i < rounds && ok; ++i) {
        auto start = Clock::now();
        if (!download_alone(url)) {
            std::fprintf(stderr, "download alone failed\n");
            ok = false;
            break;
        }
        alone.push_back(seconds_since(start));

        // The updater's own check of the whole installer, already in memory:
        // for a pre-hashed signature BLAKE2b-512 of it, which cannot be spread
        // over cores, and two signature steps. With the download alone it
        // bounds ours.
        {
            // The file is read before the clock starts, so only the check is timed. This full copy
            // of the installer is in memory during the check and so counts toward the peak
            // resident figure.
            std::string bytes(fs::file_size(file), '\0');
            std::ifstream(file, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            start = Clock::now();
            auto checked = platform::updater::minisign_verify(
                {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, record.pubkey, record.signature);
            hashing.push_back(seconds_since(start));
            if (!checked) {
                std::fprintf(stderr, "check alone: %s\n", checked.error().message.c_str());
                ok = false;
                break;
            }
        }

        start = Clock::now();
        // done stays 0 if the updater never calls the third callback.
        double done = 0;
        auto verified = platform::updater::update_download(
            record, [](std::size_t, std::optional<std::uint64_t>) {}, [&] { done = seconds_since(start); });
        ours.push_back(seconds_since(start));
        received.push_back(done);
        if (!verified) {
            std::fprintf(stderr, "updater: %s\n", verified.error().message.c_str());
            ok = false;
            break;
        }
        // Against the floor of the same round, so both saw the same machine.
        over_floor.push_back(ours.back() / std::max(alone.back(), hashing.back()));

        start = Clock::now();
        int rc = sh(tool);
        theirs.push_back(seconds_since(start));
        if (rc != 0) {
            std::fprintf(stderr, "curl + minisign failed\n");
            ok = false;
        }
    }
    // The server is stopped and reaped, and the directory removed, before failures are reported,
    // so a failed round still cleans up.
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    fs::remove_all(dir);
    if (!ok) return 1;

    const double a = median(ours), b = median(theirs), d = median(alone), h = median(hashing);
    const double floor_ratio = median(over_floor);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in kilobytes, so this gives MiB. It covers this process's whole run,
    // including the installer copies held during the checks.
    const double peak_mb = usage.ru_maxrss / 1024.0;
    const double size_mb = static_cast<double>(size) / (1 << 20);
    std::printf("installer            %.0f MB, %d rounds (medians)\n", size_mb, rounds);
    std::printf("download alone       %.3f s\n", d);
    std::printf("hash alone           %.3f s (the updater's check of the installer in memory; the floor is the larger "
                "of the two)\n",
                h);
    std::printf("updater              %.3f s (download + verification; last byte at %.3f s)\n", a, median(received));
    std::printf("curl -o + minisign   %.3f s\n", b);
    std::printf("verification cost    %.2fx the download alone\n", a / d);
    std::printf("updater/floor: %.2f (target <= 1.10) %s\n", floor_ratio, floor_ratio <= 1.1 ? "ok" : "OVER");
    std::printf("ratio to curl + minisign %.2fx (target <= 0.60x) %s\n", a / b, a / b <= 0.6 ? "ok" : "OVER");
    // The peak target is the installer size plus 20 MB, so 120 MB for the default 100 MB.
    std::printf("peak resident        %.1f MB (target <= %.0f MB) %s\n", peak_mb, size_mb + 20,
                peak_mb <= size_mb + 20 ? "ok" : "OVER");

    double slowest = 0;
    for (const auto& [shape, body] : feed_shapes()) {
        auto start = Clock::now();
        auto doc = platform::updater::feed_document_parse(body);
        // Reading runs only when parsing succeeded. A failure in either step marks the shape
        // refused, and the time covers both steps.
        bool read = doc && platform::updater::release_feed_read(*doc).has_value();
        const double t = seconds_since(start);
        slowest = std::max(slowest, t);
        std::printf("feed, %-17s %.2f MB in %.3f s%s\n", shape.c_str(), body.size() / 1e6, t,
                    read ? "" : " (refused)");
    }
    std::printf("feed reading         slowest %.3f s per 1 MB (target < 1 s) %s\n", slowest,
                slowest < 1 ? "ok" : "OVER");
    return 0;
}
