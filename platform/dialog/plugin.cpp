#include "platform/dialog/plugin.hpp"

#include "platform/dialog/dialog.hpp"

namespace platform::dialog {
namespace {

class DialogPlugin : public Plugin {
public:
    explicit DialogPlugin(std::shared_ptr<DialogPresenter> presenter) : presenter_(std::move(presenter)) {}
    std::string name() const override { return "dialog"; }

    Result<void> initialize(const ApplicationHandle& app, const nlohmann::json*) override {
        app.manage(std::make_shared<DialogService>(presenter_));
        return {};
    }

private:
    std::shared_ptr<DialogPresenter> presenter_;
};

}  // namespace

std::unique_ptr<Plugin> message_dialog_plugin_new(std::shared_ptr<DialogPresenter> presenter) {
    if (!presenter) panic("valid plugin");
    return std::make_unique<DialogPlugin>(std::move(presenter));
}

}  // namespace platform::dialog
