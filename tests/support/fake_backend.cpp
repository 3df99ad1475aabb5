/*
 * Stands in for a window system without a display. Windows are entries in the public windows map,
 * menus and evaluated scripts are appended to public lists, and posted work waits in a queue.
 * run() calls on_ready, then the while_running hook, then drains the queue with run_posted() and
 * returns exit_code, so anything posted during the hooks runs before run() returns. Window changes
 * are posted rather than applied, so a test sees them only after run_posted(). mutex_ guards the
 * queue and the window map; menus is appended without it.
 */
#include "tests/support/fake_backend.hpp"

namespace testsupport {

using platform::fail;
using platform::Result;

int FakeBackend::run(std::function<void()> on_ready) {
    on_ready();
    if (while_running) while_running();
    // Drains whatever on_ready and while_running posted, so run() returns only after that work is
    // done.
    run_posted();
    return exit_code;
}

bool FakeBackend::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
    // Never refuses, because this queue has no ended state.
    return true;
}

void FakeBackend::run_posted() {
    for (;;) {
        std::function<void()> fn;
        {
            // The job is taken out under the lock and run after the lock is released. A job can
            // therefore post again, or call the locking window methods, without deadlocking on
            // mutex_; jobs it posts run in this same loop.
            std::lock_guard lock(mutex_);
            if (posted_.empty()) return;
            fn = std::move(posted_.front());
            posted_.pop_front();
        }
        fn();
    }
}

Result<void> FakeBackend::set_menu(const platform::Menu& menu) {
    menus.push_back(menu);
    return {};
}

Result<void> FakeBackend::build_window(platform::WindowBuildRequest build) {
    std::string label = build.config.label;
    std::lock_guard lock(mutex_);
    // Labels are unique: a second build with the same label fails and leaves the first window
    // untouched. A new window starts visible and not marked as hidden by cleanup.
    if (windows.contains(label)) return fail("a window with label `" + label + "` already exists");
    windows.emplace(label, Window{std::move(build), true, false});
    return {};
}

bool FakeBackend::has_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    return windows.contains(label);
}

std::vector<std::string> FakeBackend::window_labels() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> labels;
    for (auto& [label, w] : windows) labels.push_back(label);
    return labels;
}

Result<void> FakeBackend::window_request(const std::string& label, platform::WindowChangeRequest request) {
    // The label is checked now, but the change is applied only when run_posted() runs the job. If
    // the window was closed in the meantime, the job does nothing.
    if (!has_window(label)) return fail("window not found: " + label);
    return post([this, label, request] {
               std::lock_guard lock(mutex_);
               auto it = windows.find(label);
               if (it == windows.end()) return;
               auto& w = it->second;
               switch (request.kind) {
                   case platform::WindowChangeRequest::Kind::SetTitle: w.build.config.title = request.text; break;
                   case platform::WindowChangeRequest::Kind::Close: windows.erase(label); break;
                   case platform::WindowChangeRequest::Kind::Hide: w.visible = false; break;
                   case platform::WindowChangeRequest::Kind::Show: w.visible = true; break;
               }
           })
               ? Result<void>{}
               : fail("the event loop has ended");
}

Result<platform::WindowInfo> FakeBackend::window_info(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = windows.find(label);
    if (it == windows.end()) return fail("window not found: " + label);
    platform::WindowInfo info;
    info.title = it->second.build.config.title;
    // Width and height are read from the build config and converted to int; no request shown here
    // changes them.
    info.width = int(it->second.build.config.width);
    info.height = int(it->second.build.config.height);
    info.visible = it->second.visible;
    return info;
}

Result<void> FakeBackend::window_eval(const std::string& label, const std::string& script) {
    std::lock_guard lock(mutex_);
    if (!windows.contains(label)) return fail("window not found: " + label);
    // Scripts are only recorded, in call order; they are not run.
    evaluated.push_back(script);
    return {};
}

void FakeBackend::hide_all_windows() {
    std::lock_guard lock(mutex_);
    for (auto& [label, w] : windows)
        if (w.visible) w.visible = false, w.hidden_by_cleanup = true;
}

void FakeBackend::restore_windows() {
    std::lock_guard lock(mutex_);
    for (auto& [label, w] : windows)
        if (w.hidden_by_cleanup) w.visible = true, w.hidden_by_cleanup = false;
}

}  // namespace testsupport
