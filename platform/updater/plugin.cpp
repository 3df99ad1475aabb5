/*
 * Registers the updater as a plug-in that reads and stores its settings when the application is
 * built. It also builds an updater from those stored settings together with the application's
 * package data and arguments.
 */
#include "platform/updater/plugin.hpp"

namespace platform::updater {
namespace {

class UpdaterPlugin : public Plugin {
public:
    std::string name() const override { return "updater"; }

    Result<void> initialize(const ApplicationHandle& app, const nlohmann::json* settings) override {
        // When no settings are given, a null JSON value is read instead, and it fails as "invalid
        // type: null, expected struct UpdaterSettings".
        auto read = updater_settings_read(settings ? *settings : nlohmann::json());
        if (!read) return fail(update_error_display(read.error()));
        app.manage(std::make_shared<UpdaterState>(UpdaterState{std::move(*read)}));
        return {};
    }

    // Pages may address these; the permission tables grant none of them.
    std::vector<std::string> commands() const override {
        return {"check_for_update", "download_update", "install_update", "download_and_install_update"};
    }
};

}  // namespace

std::unique_ptr<Plugin> updater_plugin_new() { return std::make_unique<UpdaterPlugin>(); }

UpdaterBuilder updater_builder_from_app(const ApplicationHandle& app) {
    const auto& package = app.package_info();
    // This reads the state that initialize stored, so the plug-in must have been initialised
    // first.
    UpdaterBuilder builder = updater_builder_new(package.name, package.version, app.state<UpdaterState>().settings);
    builder.args = app.args();
    // The handle is captured by value, so the hook does not depend on the reference passed in.
    builder.on_before_exit = [app] { app.cleanup_before_exit(); };
    return builder;
}

}  // namespace platform::updater
