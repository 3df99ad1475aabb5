#pragma once
// Results and panics shared by every layer.
#include <expected>
#include <stdexcept>
#include <string>

namespace platform {

// An expected failure: carries the text shown to whoever reports it.
struct Error {
    std::string message;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error{std::move(message)});
}

// A state that must not occur. Caught by program_entry (exit code 101) and,
// inside event-loop callbacks, held by the loop and raised again on the main thread.
class Panic : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void panic(const std::string& message);

}  // namespace platform
