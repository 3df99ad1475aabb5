/*
 * Answers every GET on its own listening thread. Each request is recorded, then answered with the
 * page set for its path, or "ok" when none is set. Recording notifies the condition variable that
 * wait_for() sleeps on. A held page's body waits on the same variable until release_held() or
 * destruction. All maps, flags and the request list share one mutex.
 */
#include "tests/support/web_server.hpp"

#include <stdexcept>

namespace testsupport {

WebServer::WebServer(int port, std::string host) : host_(std::move(host)) {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        SeenRequest seen{req.path, {}, req.get_header_value("User-Agent"), req.get_header_value("Cookie"),
                         req.get_header_value("Cache-Control"), req.get_header_value("Accept-Language")};
        // A repeated query key keeps only one value: the last one the request's multimap yields.
        for (auto& [k, v] : req.params) seen.params[k] = v;
        std::string body = "ok";
        bool held = false;
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(seen);
            if (auto it = pages_.find(req.path); it != pages_.end()) body = it->second;
            // Held pages are looked up second, so a path set with both page() and held_page() gets
            // the held body.
            if (auto it = held_pages_.find(req.path); it != held_pages_.end()) body = it->second, held = true;
            changed_.notify_all();
        }
        res.set_header("Cache-Control", "no-store");
        if (!held) return res.set_content(body, "text/html; charset=utf-8");
        res.set_chunked_content_provider("text/html; charset=utf-8", [this, body](std::size_t, httplib::DataSink& sink) {
            {
                std::unique_lock lock(mutex_);
                // Runs on the server's thread when the body is due, after the headers have gone
                // out. released_ is never reset, so after one release every held page is sent at
                // once.
                changed_.wait(lock, [this] { return released_ || stopping_; });
            }
            sink.write(body.data(), body.size());
            sink.done();
            return true;
        });
    });
    // bind_to_any_port returns the chosen port, or a negative number on failure, which the check
    // below turns into an exception.
    if (port == 0) port_ = server_.bind_to_any_port(host_);
    else if (server_.bind_to_port(host_, port)) port_ = port;
    if (port_ <= 0) throw std::runtime_error("cannot bind test server");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

WebServer::~WebServer() {
    {
        std::lock_guard lock(mutex_);
        // stopping_ is set before server_.stop() so that handlers blocked on a held page can
        // finish and the server thread can be joined.
        stopping_ = true;
        changed_.notify_all();
    }
    server_.stop();
    thread_.join();
}

void WebServer::page(const std::string& path, std::string html) {
    std::lock_guard lock(mutex_);
    pages_[path] = std::move(html);
}

void WebServer::held_page(const std::string& path, std::string html) {
    std::lock_guard lock(mutex_);
    held_pages_[path] = std::move(html);
}

void WebServer::release_held() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

std::string WebServer::url(const std::string& path) const {
    return "http://" + host_ + ":" + std::to_string(port_) + path;
}

std::optional<SeenRequest> WebServer::wait_for(const std::string& path, std::chrono::milliseconds timeout,
                                               const std::function<bool(const SeenRequest&)>& pred) {
    std::unique_lock lock(mutex_);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // A request recorded before the call matches at once, and an empty pred accepts any
        // request to the path. A wake-up without a match just searches again until the deadline.
        for (auto& r : seen_)
            if (r.path == path && (!pred || pred(r))) return r;
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            for (auto& r : seen_)
                if (r.path == path && (!pred || pred(r))) return r;
            return std::nullopt;
        }
    }
}

std::vector<SeenRequest> WebServer::requests() {
    std::lock_guard lock(mutex_);
    return seen_;
}

}  // namespace testsupport
