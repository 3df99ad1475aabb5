#pragma once
// What this copy of the program reports to the release feed; fixed at build time.
#include <optional>
#include <string_view>

#include "build_version.hpp"

namespace platform::updater {

#ifndef SORRELKIT_UPDATER_TARGET
#define SORRELKIT_UPDATER_TARGET "windows"
#endif
#ifndef SORRELKIT_UPDATER_ARCH
#define SORRELKIT_UPDATER_ARCH "x86_64"
#endif
#ifndef SORRELKIT_UPDATER_BUNDLE
#define SORRELKIT_UPDATER_BUNDLE "nsis"
#endif

inline constexpr std::string_view UPDATER_OS = SORRELKIT_UPDATER_TARGET;
inline constexpr std::string_view UPDATER_ARCH = SORRELKIT_UPDATER_ARCH;
// The installer kind this copy was packaged with (deb, rpm, AppImage, MSI, NSIS).
inline constexpr std::string_view UPDATER_BUNDLE_MARKER = SORRELKIT_UPDATER_BUNDLE;
inline constexpr std::string_view UPDATER_COMPONENT_VERSION = SORRELKIT_VERSION_TEXT;

// deb, rpm, appimage, msi or nsis; anything else is unknown.
std::optional<std::string_view> bundle_type(std::string_view marker = UPDATER_BUNDLE_MARKER);

}  // namespace platform::updater
