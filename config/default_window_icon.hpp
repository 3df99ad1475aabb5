#pragma once

#include <array>
#include <cstdint>

namespace sorrelkit {

// Fallback icon for windows that do not set their own; generated into
// config/default_window_icon.cpp by icons/make_icons.py.
// 32 x 32 straight-alpha RGBA, rows top to bottom.
inline constexpr std::uint32_t DEFAULT_WINDOW_ICON_SIZE = 32;
extern const std::array<std::uint8_t, 4096> DEFAULT_WINDOW_ICON_BYTES;

}  // namespace sorrelkit
