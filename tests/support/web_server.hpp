#pragma once
// A local HTTP server for pages under test: serves fixed pages and records
// every request, so tests can wait for what the pages report.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct SeenRequest {
    std::string path;
    std::map<std::string, std::string> params;
    std::string user_agent;
    std::string cookie;
    std::string cache_control;
    std::string accept_language;
};

class WebServer {
public:
    // port 0: any free port. Another loopback address (127.0.0.2) makes a
    // server of another host.
    explicit WebServer(int port = 0, std::string host = "127.0.0.1");
    ~WebServer();

    void page(const std::string& path, std::string html);
    // A page that sends its headers at once and its body only when
    // release_held() is called (or the server stops): a slow page on demand.
    void held_page(const std::string& path, std::string html);
    void release_held();
    int port() const { return port_; }
    std::string url(const std::string& path) const;

    // Waits for a request to path (any query) for which pred holds.
    std::optional<SeenRequest> wait_for(const std::string& path, std::chrono::milliseconds timeout,
                                        const std::function<bool(const SeenRequest&)>& pred = {});
    std::vector<SeenRequest> requests();

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::string host_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::string> pages_;
    std::map<std::string, std::string> held_pages_;
    bool released_ = false;
    bool stopping_ = false;
    std::vector<SeenRequest> seen_;
};

}  // namespace testsupport
