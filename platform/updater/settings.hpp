#pragma once
// The updater's settings, read from the configuration's "updater" object.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app/url.hpp"
#include "platform/updater/update_error.hpp"

namespace platform::updater {

enum class InstallMode { BasicUi, Quiet, Passive };

struct WindowsUpdaterSettings {
    InstallMode install_mode = InstallMode::Passive;
    std::vector<std::string> installer_args;
};

// A feed address template: its text as written, which the check expands, and
// the address it parsed as.
struct UpdaterEndpoint {
    std::string text;
    Url url;
};

struct UpdaterSettings {
    std::vector<UpdaterEndpoint> endpoints;
    std::string pubkey;
    WindowsUpdaterSettings windows;
    bool dangerous_insecure_transport_protocol = false;
    bool dangerous_accept_invalid_certs = false;
    bool dangerous_accept_invalid_hostnames = false;
};

// Keys in camel case or kebab case; unknown keys are ignored. Refuses a missing
// "pubkey" and, unless insecure transport is allowed, any endpoint whose scheme
// is not https.
UpdateResult<UpdaterSettings> updater_settings_read(const nlohmann::json& value);

}  // namespace platform::updater
