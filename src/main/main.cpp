/*
 * Records the process arguments, then runs the shell's main function through the platform entry
 * point.
 */
#include "platform/app/entry.hpp"
#include "src/main/shell.hpp"

int main(int argc, char** argv) {
    platform::set_process_args(argc, argv);
    return platform::program_entry(sorrelkit::shell_main);
}
