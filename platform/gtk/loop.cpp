// The event loop: running it, posting to it, holding panics raised in its callbacks.
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/languages.hpp"

#include <cstdlib>

#include "platform/app/app_shared.hpp"
#include "platform/gtk/bridge_transport.hpp"

namespace platform::gtk {

GtkBackend::GtkBackend(AppShared& shared, GtkApplication* app, Options options)
    : shared_(shared), app_(app), options_(options), main_thread_(std::this_thread::get_id()) {}

// The hook runs inside the application's activate signal. Once the loop returns, a panic held by
// guarded is rethrown, and a code given to exit takes precedence over the loop's own status.
int GtkBackend::run(std::function<void()> on_ready) {
    on_ready_ = std::move(on_ready);
    g_signal_connect(app_, "activate", LAMBDA_CALLBACK(+[](GApplication*, gpointer self) {
                         auto* b = static_cast<GtkBackend*>(self);
                         // Keeps the application alive while the hook builds the first window.
                         g_application_hold(G_APPLICATION(b->app_));
                         b->guarded(b->on_ready_);
                         // The hold ends with the hook, so after it only what else holds the
                         // application keeps the loop running.
                         g_application_release(G_APPLICATION(b->app_));
                     }),
                     this);
    int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so that a post racing with shutdown returns false instead of queueing
        // a job that would never run.
        ended_ = true;
    }
    if (held_) std::rethrow_exception(held_);
    return exit_code_ ? *exit_code_ : status;
}

bool GtkBackend::post(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return false;
    }
    struct Job {
        GtkBackend* self;
        std::function<void()> fn;
    };
    // One primitive and one priority, so that requests run in posting order.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            auto* job = static_cast<Job*>(data);
            job->self->guarded(job->fn);
            return G_SOURCE_REMOVE;
        },
        new Job{this, std::move(fn)}, +[](gpointer data) { delete static_cast<Job*>(data); });
    return true;
}

bool GtkBackend::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void GtkBackend::exit(int code) {
    // From another thread the call re-enters itself on the main thread. If the loop has already
    // ended, post refuses and nothing happens.
    if (!on_main_thread()) {
        post([this, code] { exit(code); });
        return;
    }
    exit_code_ = code;
    g_application_quit(G_APPLICATION(app_));
}

void GtkBackend::guarded(const std::function<void()>& fn) {
    if (held_) return;  // the loop is ending with a held panic: skip later callbacks
    try {
        fn();
    } catch (...) {
        // The first panic stops the loop; run rethrows it after g_application_run returns.
        held_ = std::current_exception();
        g_application_quit(G_APPLICATION(app_));
    }
}

BackendFactory backend(Options options) {
    return [options](AppShared& shared) -> Result<std::unique_ptr<Backend>> {
        if (!gtk_init_check()) {
            const char* display = std::getenv("DISPLAY");
            // With DISPLAY unset, the message ends after the colon.
            return fail(std::string("failed to initialize the window system: cannot open display: ") +
                        (display ? display : ""));
        }
        apply_page_languages();  // before the first web view starts the engine
        bridge_transport_init(shared, options.bridge_script_key);
        const std::string& id = shared.context.config.app_identifier;
        // An identifier GLib rejects gives an application without an id rather than a failure.
        GtkApplication* app = gtk_application_new(g_application_id_is_valid(id.c_str()) ? id.c_str() : nullptr,
                                                  G_APPLICATION_NON_UNIQUE);
        return std::unique_ptr<Backend>(new GtkBackend(shared, app, options));
    };
}

}  // namespace platform::gtk
