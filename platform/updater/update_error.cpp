/*
 * Turns updater errors and operating-system error numbers into text, the latter pairing strerror's
 * wording with the number.
 */
#include "platform/updater/update_error.hpp"

#include <cstring>

namespace platform::updater {

std::string update_error_display(const UpdateError& error) { return error.message; }

std::string os_error_text(int error_number) {
    return std::strerror(error_number) + std::string(" (os error ") + std::to_string(error_number) + ")";
}

}  // namespace platform::updater
