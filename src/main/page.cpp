/*
 * Holds the script injected into every shell page and builds the shell's user-agent string from
 * build-time constants.
 */
#include "src/main/page.hpp"

#include "platform/app/text.hpp"

namespace sorrelkit {

using platform::fill_format;

// The non-configurable init flag makes a second run in the same window return early, so listeners
// and observers are not added twice; the observer repeats the rewrite on every DOM change so links
// and forms added later also lose target _blank.
const std::string_view PAGE_INIT_SCRIPT = R"js(
(() => {
  Object.defineProperty(window, "__SORRELKIT_DESKTOP__", {
    value: true,
    configurable: false
  });

  if (window.__SORRELKIT_SHELL_INIT__) {
    return;
  }

  Object.defineProperty(window, "__SORRELKIT_SHELL_INIT__", {
    value: true,
    configurable: false
  });

  document.addEventListener("contextmenu", (event) => {
    event.preventDefault();
  }, true);

  const normalizeBlankTargets = () => {
    document.querySelectorAll('a[target="_blank"], form[target="_blank"]').forEach((element) => {
      try {
        element.setAttribute("target", "_self");
      } catch (_) {
      }
    });
  };

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", normalizeBlankTargets, { once: true });
  } else {
    normalizeBlankTargets();
  }

  const root = document.documentElement || document;
  new MutationObserver(normalizeBlankTargets).observe(root, {
    childList: true,
    subtree: true
  });
})();
)js";

// The format's placeholders are filled in order: version first, then platform.
std::string shell_user_agent() {
    return fill_format(SHELL_USER_AGENT_FORMAT, {SHELL_USER_AGENT_VERSION, SHELL_USER_AGENT_PLATFORM});
}

}  // namespace sorrelkit
