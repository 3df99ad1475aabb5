// The installer's command line: the program's arguments, escaped and joined,
// split back by the Windows rules into exactly what went in.
#include <string>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "platform/updater/installer.hpp"

using namespace platform::updater;

// The first byte chooses the install options, and the rest of the input becomes the text. An empty
// input is skipped because there is no options byte.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view text = fuzz_text(data + 1, size - 1);
    (void)split_windows_arguments(text);

    InstallOptions options;
    // The mode comes from the byte modulo 3, and bit value 4 turns on restart, so one byte covers
    // every mode with and without restart.
    options.mode = static_cast<InstallMode>(data[0] % 3);
    options.restart_after_install = data[0] & 4;
    // The arguments, separated by NUL.
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = std::min(text.find('\0', start), text.size());
        options.program_args.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    for (const auto& arg : options.program_args) (void)escape_msi_argument(arg);
    (void)msi_command_line("/tmp/S-1.2.0-installer.msi", options, std::nullopt);

    auto command = nsis_command_line("/tmp/S-1.2.0-installer.exe", options);
    std::vector<std::string> expected;
    // The expected switches: /S or /P by mode, then /UPDATE. On restart, /R is added unless the
    // mode is BasicUi, followed by /ARGS and every program argument in order.
    if (options.mode == InstallMode::Quiet) expected.push_back("/S");
    if (options.mode == InstallMode::Passive) expected.push_back("/P");
    expected.push_back("/UPDATE");
    if (options.restart_after_install) {
        if (options.mode != InstallMode::BasicUi) expected.push_back("/R");
        expected.push_back("/ARGS");
        expected.insert(expected.end(), options.program_args.begin(), options.program_args.end());
    }
    // Splitting the NSIS parameters by the Windows rules must give back exactly these switches and
    // arguments, including empty ones.
    FUZZ_CHECK(split_windows_arguments(command.parameters) == expected);
    return 0;
}
