/*
 * Runs posted jobs one at a time on a thread of its own, and that thread counts as the backend's
 * main thread. Windows are records that tests add with add_window. Window requests are checked at
 * once but applied later by a job, and each title set is also kept per label for titles(). drain()
 * lets a test wait until the queue is empty and no job is running; end() refuses later posts and
 * drops the waiting ones. One mutex guards the queue, the counters and both maps, and one
 * condition variable wakes both the loop and drain().
 */
#include "tests/support/loop_backend.hpp"

namespace testsupport {

// The thread starts in the initializer list, so every other member must already be built. This
// holds because loop_ is declared last.
LoopBackend::LoopBackend() : loop_([this] { loop(); }) {}

LoopBackend::~LoopBackend() {
    {
        std::lock_guard lock(mutex_);
        // ended_ makes post() refuse new work. stopping_ wakes the loop, which still runs the jobs
        // left in the queue before it returns, unless end() cleared them.
        stopping_ = ended_ = true;
    }
    changed_.notify_all();
    loop_.join();
}

void LoopBackend::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // The queue can be empty here only when stopping_ is set, so this is the loop's single
            // exit.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            // The job is counted as running before the lock is dropped. drain() therefore never
            // sees an empty queue with running_ at 0 while a job is still in flight.
            ++running_;
        }
        job();
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        // Wakes drain() once the job has finished.
        changed_.notify_all();
    }
}

void LoopBackend::end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    jobs_.clear();
}

void LoopBackend::drain() {
    std::unique_lock lock(mutex_);
    // Calling this from a posted job would wait on itself, since running_ stays at 1 until that
    // job returns.
    changed_.wait(lock, [this] { return jobs_.empty() && running_ == 0; });
}

bool LoopBackend::post(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return false;
        jobs_.push_back(std::move(fn));
    }
    changed_.notify_all();
    return true;
}

void LoopBackend::add_window(const std::string& label, const std::string& title) {
    std::lock_guard lock(mutex_);
    windows_[label] = Window{title, true};
}

std::vector<std::string> LoopBackend::titles(const std::string& label) {
    std::lock_guard lock(mutex_);
    // operator[] gives an unknown label an empty list and returns it.
    return titles_[label];
}

bool LoopBackend::has_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    return windows_.contains(label);
}

std::vector<std::string> LoopBackend::window_labels() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto& [label, w] : windows_) out.push_back(label);
    return out;
}

platform::Result<void> LoopBackend::window_request(const std::string& label, platform::WindowChangeRequest request) {
    if (!has_window(label)) return platform::fail("window not found: " + label);
    // The change is applied on the loop thread. A window closed before the job runs is skipped,
    // and every SetTitle that does run is also appended to titles_ for that label.
    bool posted = post([this, label, request = std::move(request)] {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        switch (request.kind) {
            case platform::WindowChangeRequest::Kind::SetTitle:
                it->second.title = request.text;
                titles_[label].push_back(request.text);
                break;
            case platform::WindowChangeRequest::Kind::Close: windows_.erase(it); break;
            case platform::WindowChangeRequest::Kind::Hide: it->second.visible = false; break;
            case platform::WindowChangeRequest::Kind::Show: it->second.visible = true; break;
        }
    });
    if (!posted) return platform::fail("the event loop has ended");
    return {};
}

platform::Result<platform::WindowInfo> LoopBackend::window_info(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return platform::fail("window not found: " + label);
    platform::WindowInfo info;
    info.title = it->second.title;
    info.visible = it->second.visible;
    return info;
}

void LoopBackend::hide_all_windows() {
    // The counters are atomic, so they are raised outside the lock.
    ++hidden_;
    std::lock_guard lock(mutex_);
    for (auto& [label, w] : windows_) w.visible = false;
}

void LoopBackend::restore_windows() {
    ++restored_;
    std::lock_guard lock(mutex_);
    for (auto& [label, w] : windows_) w.visible = true;
}

LoopApp::LoopApp() {
    auto b = std::make_unique<LoopBackend>();
    backend = b.get();
    shared->backend = std::move(b);
}

}  // namespace testsupport
