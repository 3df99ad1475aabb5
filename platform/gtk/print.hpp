#pragma once
// A page's print request: the engine's own print dialog, kept in step with
// the window it belongs to.
typedef struct _WebKitWebView WebKitWebView;

namespace platform::gtk {

// Every web view is connected here when it is made.
void print_connect(WebKitWebView* view);

}  // namespace platform::gtk
