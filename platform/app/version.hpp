#pragma once
// Semantic versions: major.minor.patch[-pre][+build].
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/app/error.hpp"

namespace platform {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    // pre-release identifiers, dot-separated, empty when none
    std::string build;  // build metadata, dot-separated, empty when none

    std::string to_string() const;

    // Precedence order with build metadata as the final tie-break, so that
    // 1.0.0+b is newer than 1.0.0.
    std::strong_ordering operator<=>(const Version& other) const;
    bool operator==(const Version& other) const = default;
};

Result<Version> version_parse(std::string_view text);

}  // namespace platform
