// A stand-in for the program during a real hand-over: checks the feed, then
// downloads, verifies, stores and starts the installer, passing on its own
// arguments. Configured through the environment by handover_test.cpp.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/updater/updater.hpp"

using namespace platform;
using namespace platform::updater;

int main(int argc, char** argv) {
    const char* feed = std::getenv("HANDOVER_FEED_URL");
    const char* pubkey = std::getenv("HANDOVER_PUBKEY");
    const char* marker = std::getenv("HANDOVER_HOOK_MARKER");
    if (!feed || !pubkey || !marker) return 2;

    auto settings = updater_settings_read(
        {{"endpoints", {feed}}, {"pubkey", pubkey}, {"dangerousInsecureTransportProtocol", true}});
    if (!settings) return 2;
    auto builder = updater_builder_new("Sorrelkit", *version_parse("0.1.2"), *settings);
    builder.args.assign(argv, argv + argc);
    // Records what the work folder holds when the hook runs.
    builder.on_before_exit = [marker] {
        std::ofstream out(marker);
        for (const auto& e : std::filesystem::recursive_directory_iterator(std::filesystem::temp_directory_path()))
            out << e.path().filename().string() << "\n";
    };
    auto updater = updater_build(std::move(builder));
    if (!updater) return 2;
    auto record = updater_check(*updater);
    if (!record) {
        std::fprintf(stderr, "update check failed: %s\n", update_error_display(record.error()).c_str());
        return 3;
    }
    if (!*record) return 4;
    auto installed = update_download_and_install(**record, nullptr, nullptr);
    std::fprintf(stderr, "update install failed: %s\n",
                 installed ? "returned without error" : update_error_display(installed.error()).c_str());
    return 5;
}
