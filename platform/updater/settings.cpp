/*
 * Reads the updater's settings from JSON into UpdaterSettings and fails with a Settings error at
 * the first bad field. Endpoints are parsed as URLs and pubkey is required. The windows section
 * and the three dangerous switches are optional, and their keys may be written in camel or kebab
 * case. The https check runs last because it depends on one of the switches.
 */
#include "platform/updater/settings.hpp"

#include <optional>

#include "platform/updater/json_read.hpp"

namespace platform::updater {
namespace {

using nlohmann::json;
using namespace detail;

constexpr const char* INSECURE_ENDPOINT_TEXT =
    "The configured updater endpoint must use a secure protocol like `https`.";

// A key may be written in camel case or kebab case; both at once is a duplicate.
UpdateResult<const json*> field(const json& object, const char* camel, const char* kebab) {
    // The camel key is looked up first. If the kebab key is also present, the result is a
    // duplicate error named by the camel spelling. A null kebab allows only the camel key, and the
    // result is null when neither key exists.
    const json* found = nullptr;
    if (auto it = object.find(camel); it != object.end()) found = &*it;
    if (kebab) {
        if (auto it = object.find(kebab); it != object.end()) {
            if (found) return update_fail(UpdateError::Kind::Settings, duplicate_field(camel));
            found = &*it;
        }
    }
    return found;
}

UpdateResult<bool> read_bool(const json& object, const char* camel, const char* kebab) {
    auto f = field(object, camel, kebab);
    if (!f) return std::unexpected(f.error());
    // An absent switch reads as false. A present one must be a JSON boolean, so the string "true"
    // fails.
    if (!*f) return false;
    if (!(*f)->is_boolean()) return update_fail(UpdateError::Kind::Settings, invalid_type(**f, "a boolean"));
    return (*f)->get<bool>();
}

UpdateResult<std::vector<std::string>> read_texts(const json& value) {
    if (!value.is_array()) return update_fail(UpdateError::Kind::Settings, invalid_type(value, "a sequence"));
    std::vector<std::string> texts;
    // The first item that is not a string stops the reading, and none of the earlier items are
    // returned.
    for (const auto& item : value) {
        if (!item.is_string()) return update_fail(UpdateError::Kind::Settings, invalid_type(item, "a string"));
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

UpdateResult<WindowsUpdaterSettings> read_windows(const json& value) {
    if (!value.is_object()) return update_fail(UpdateError::Kind::Settings, invalid_type(value, "struct WindowsConfig"));
    WindowsUpdaterSettings windows;
    auto mode = field(value, "installMode", "install-mode");
    if (!mode) return std::unexpected(mode.error());
    // Without installMode, install_mode keeps the value a new WindowsUpdaterSettings starts with.
    // Matching is exact, so "Quiet" is an unknown variant.
    if (*mode) {
        const json& m = **mode;
        if (!m.is_string()) return update_fail(UpdateError::Kind::Settings, invalid_type(m, "an install mode"));
        auto text = m.get<std::string>();
        if (text == "basicUi") windows.install_mode = InstallMode::BasicUi;
        else if (text == "quiet") windows.install_mode = InstallMode::Quiet;
        else if (text == "passive") windows.install_mode = InstallMode::Passive;
        else
            return update_fail(UpdateError::Kind::Settings,
                               "unknown variant `" + text + "`, expected one of `basicUi`, `quiet`, `passive`");
    }
    auto args = field(value, "installerArgs", "installer-args");
    if (!args) return std::unexpected(args.error());
    if (*args) {
        auto texts = read_texts(**args);
        if (!texts) return std::unexpected(texts.error());
        windows.installer_args = std::move(*texts);
    }
    return windows;
}

}  // namespace

UpdateResult<UpdaterSettings> updater_settings_read(const json& value) {
    if (!value.is_object()) return update_fail(UpdateError::Kind::Settings, invalid_type(value, "struct UpdaterSettings"));
    UpdaterSettings settings;

    // Only the key "endpoints" is read; it has no kebab spelling. Each URL keeps its text beside
    // its parsed form, and the first one that cannot be parsed fails with the parser's message.
    if (auto it = value.find("endpoints"); it != value.end()) {
        auto texts = read_texts(*it);
        if (!texts) return std::unexpected(texts.error());
        for (const auto& text : *texts) {
            auto url = Url::parse(text);
            if (!url) return update_fail(UpdateError::Kind::Settings, url.error().message);
            settings.endpoints.push_back({text, std::move(*url)});
        }
    }

    auto pubkey = value.find("pubkey");
    // pubkey is the only required field, and its text is stored as given, without decoding.
    if (pubkey == value.end()) return update_fail(UpdateError::Kind::Settings, missing_field("pubkey"));
    if (!pubkey->is_string()) return update_fail(UpdateError::Kind::Settings, invalid_type(*pubkey, "a string"));
    settings.pubkey = pubkey->get<std::string>();

    if (auto it = value.find("windows"); it != value.end()) {
        auto windows = read_windows(*it);
        if (!windows) return std::unexpected(windows.error());
        settings.windows = std::move(*windows);
    }

    // Each entry pairs the two spellings with a member pointer, so a single loop reads all three
    // switches in table order.
    struct Switch {
        const char* camel;
        const char* kebab;
        bool UpdaterSettings::*member;
    };
    static constexpr Switch switches[] = {
        {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol",
         &UpdaterSettings::dangerous_insecure_transport_protocol},
        {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs", &UpdaterSettings::dangerous_accept_invalid_certs},
        {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
         &UpdaterSettings::dangerous_accept_invalid_hostnames},
    };
    for (const auto& s : switches) {
        auto flag = read_bool(value, s.camel, s.kebab);
        if (!flag) return std::unexpected(flag.error());
        settings.*(s.member) = *flag;
    }

    if (!settings.dangerous_insecure_transport_protocol)
        for (const auto& endpoint : settings.endpoints)
            if (endpoint.url.scheme() != "https") return update_fail(UpdateError::Kind::Settings, INSECURE_ENDPOINT_TEXT);
    return settings;
}

}  // namespace platform::updater
