#pragma once
// The framework core's own state behind every ApplicationHandle. A backend is
// handed it at build time and reaches the core's context, bridge and menu
// listeners through it.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "platform/app/application.hpp"
#include "platform/app/backend.hpp"
#include "platform/app/bridge.hpp"

namespace platform {

struct AppShared : std::enable_shared_from_this<AppShared> {
    ApplicationContext context;
    std::vector<std::string> args;
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::unique_ptr<Backend> backend;
    std::vector<MenuListener> menu_listeners;  // main thread

    // The page bridge with this run's key; every page call's lookup in
    // context.authority takes authority_lock.
    CommandBridge bridge;
    std::mutex authority_lock;
    // Custom schemes registered with the framework: none yet.
    std::vector<std::string> custom_schemes;

    std::mutex states_mutex;
    std::map<std::type_index, std::shared_ptr<void>> states;

    ApplicationHandle handle() { return ApplicationHandle(shared_from_this()); }
    // Hands a menu click to every listener, in registration order; main thread.
    void dispatch_menu_event(const MenuEvent& event);
    // The scripts the plug-ins give every web view, in plug-in order.
    std::vector<std::string> plugin_page_scripts() const;
};

// The state behind a handle.
AppShared& app_shared(const ApplicationHandle& app);

// The one check of every main-thread call: an error naming the operation when
// called from another thread (or without a backend).
Result<void> require_main_thread(const AppShared& shared, std::string_view operation);

}  // namespace platform
