/*
 * Reads and checks icon pixels: bytes returns the span whether the image borrows its data or owns
 * a vector, and validate compares that length with the dimensions.
 */
#include "platform/app/context.hpp"

namespace platform {

std::span<const std::uint8_t> RgbaImage::bytes() const {
    if (auto* s = std::get_if<std::span<const std::uint8_t>>(&rgba)) return *s;
    return std::get<std::vector<std::uint8_t>>(rgba);
}

Result<void> RgbaImage::validate() const {
    // For example, a 2 by 3 image needs 24 bytes.
    auto expected = std::uint64_t(4) * width * height;
    if (bytes().size() != expected)
        return fail("invalid icon: " + std::to_string(width) + "x" + std::to_string(height) + " needs " +
                    std::to_string(expected) + " bytes of RGBA, got " + std::to_string(bytes().size()));
    return {};
}

}  // namespace platform
