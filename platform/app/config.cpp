/*
 * Turns a window address text into its kind, and holds the default values that BundleSection's
 * packaging members start from.
 */
#include "platform/app/config.hpp"

namespace platform {

WindowAddress WindowAddress::from_text(std::string_view text) {
    auto url = Url::parse(text);
    // A text that Url::parse rejects is kept whole as the application page path.
    if (!url) return app_page(std::string(text));
    if (url->scheme() == "http" || url->scheme() == "https") return external(std::move(*url));
    return {Kind::CustomProtocol, std::move(*url), {}};
}

MacosSection macos_section_default() { return {"10.13", {660, 400}, {180, 170}, {480, 170}}; }
IosSection ios_section_default() { return {"14.0"}; }
RpmSection rpm_section_default() { return {"1", 0}; }

}  // namespace platform
