#pragma once
// The updater as an application plug-in, and the builder made from the application.
#include <memory>

#include "platform/app/application.hpp"
#include "platform/updater/updater.hpp"

namespace platform::updater {

// Managed by the plug-in once it has read its settings.
struct UpdaterState {
    UpdaterSettings settings;
};

// The plug-in "updater": reads its settings when the application is built.
std::unique_ptr<Plugin> updater_plugin_new();

// The settings, the package's name and version, the process's arguments and
// the platform's clean-up before exit as the before-exit hook.
UpdaterBuilder updater_builder_from_app(const ApplicationHandle& app);

}  // namespace platform::updater
