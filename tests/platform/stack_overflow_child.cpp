// Runs away in recursion, or writes to an unmapped address, on the thread
// its argument names: main | context | unnamed, or fault-main | fault-context.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/app/entry.hpp"
#include "platform/app/thread.hpp"
#include "src/main/shell.hpp"

namespace {

volatile bool keep_going = true;

[[gnu::noinline]] void run_away(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (keep_going) run_away(depth + 1);
    frame[1] = frame[0];  // work after the call: no tail call
}

[[gnu::noinline]] void fault() {
    volatile std::uintptr_t nowhere = 8;  // not null: the compiler may drop a store through null
    *reinterpret_cast<volatile int*>(nowhere) = 1;
}

}  // namespace

int main(int argc, char** argv) {
    platform::set_process_args(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool faults = mode.starts_with("fault-");
    const std::string where = faults ? mode.substr(6) : mode;
    const std::function<void()> body = faults ? std::function<void()>(fault) : [] { run_away(0); };
    return platform::program_entry([&] {
        if (where == "main") body();
        if (where == "context")
            sorrelkit::run_shell([&](sorrelkit::EmbeddedAssets) -> platform::ApplicationContext {
                body();
                std::abort();
            });
        if (where == "unnamed")
            if (auto thread = platform::thread_spawn(body)) thread->join();
    });
}
