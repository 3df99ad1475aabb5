// ZIP content detection and unpacking: whatever the archive says, nothing
// lands outside the work folder and no link is made.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fuzz/fuzz_check.hpp"
#include "platform/updater/installer.hpp"

using namespace platform::updater;
namespace fs = std::filesystem;

namespace {

// A folder of the run's own, removed when the run ends.
struct Sandbox {
    fs::path path;
    Sandbox() {
        std::string pattern = (fs::temp_directory_path() / "zip-fuzz-XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        path = pattern;
    }
    ~Sandbox() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const fs::path& sandbox() {
    static const Sandbox folder;
    return folder.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    (void)detect_installer_kind(bytes);
    const fs::path work = sandbox() / "work" / "folder";
    fs::create_directories(work);
    if (unpack_zip(bytes, work)) {
        auto found = find_installer(work);
        if (found) FUZZ_CHECK(fs::is_regular_file(fs::symlink_status(found->first)));
    }
    for (const auto& entry : fs::directory_iterator(sandbox())) FUZZ_CHECK(entry.path().filename() == "work");
    for (const auto& entry : fs::directory_iterator(sandbox() / "work")) FUZZ_CHECK(entry.path() == work);
    for (const auto& entry : fs::recursive_directory_iterator(work)) FUZZ_CHECK(!entry.is_symlink());
    fs::remove_all(sandbox() / "work");
    return 0;
}
