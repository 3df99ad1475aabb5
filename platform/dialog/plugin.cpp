#include "platform/dialog/plugin.hpp"

#include "platform/dialog/dialog.hpp"

namespace platform::dialog {
namespace {

// Takes the page bridge before any page script runs, so that nothing a page
// does later comes between these and their calls. Both calls go to the
// plug-in's commands and wait for nothing else: alert does not wait at all,
// confirm hands back the command's answer (or its refusal).
constexpr const char* PAGE_SCRIPT = R"js(
(() => {
  "use strict";
  const bridge = window.__NATIVE_BRIDGE__;
  const NativePromise = Promise;
  const invoke = bridge
    ? bridge.invoke
    : () => new NativePromise((resolve, reject) => reject("page bridge unavailable"));
  const apply = Reflect.apply;
  const then = NativePromise.prototype.then;
  const toText = String;
  const ignore = () => {};
  const messageOf = (args) => (args.length ? toText(args[0]) : "");

  window.alert = function alert(...args) {
    apply(then, invoke("dialog/show_message", { message: messageOf(args) }), [ignore, ignore]);
  };
  window.confirm = async function confirm(...args) {
    return await invoke("dialog/show_confirmation", { message: messageOf(args) });
  };
})();
)js";

class DialogPlugin : public Plugin {
public:
    explicit DialogPlugin(std::shared_ptr<DialogPresenter> presenter) : presenter_(std::move(presenter)) {}
    std::string name() const override { return "dialog"; }

    Result<void> initialize(const ApplicationHandle& app, const nlohmann::json*) override {
        app.manage(std::make_shared<DialogService>(presenter_));
        return {};
    }

    // In place of the page's alert and confirm, in every frame.
    std::vector<std::string> page_scripts() const override { return {PAGE_SCRIPT}; }

    // Pages may address these; the permission tables grant none of them.
    std::vector<std::string> commands() const override { return {"show_message", "pick_save_file", "pick_open_files"}; }

private:
    std::shared_ptr<DialogPresenter> presenter_;
};

}  // namespace

std::unique_ptr<Plugin> message_dialog_plugin_new(std::shared_ptr<DialogPresenter> presenter) {
    if (!presenter) panic("valid plugin");
    return std::make_unique<DialogPlugin>(std::move(presenter));
}

}  // namespace platform::dialog
