// The window-bound half of the platform services that the window layer
// installs itself: dropped files. (The native file dialog is declared with
// the other services in framework/services.h.) Nothing else in the services
// includes GTK or WebKit.
#pragma once

#include "framework/service.h"

#include <memory>

typedef struct _WebKitWebView WebKitWebView;

namespace framework::gtk {

// Catches files dropped on the view natively (the page's own drop event
// carries no paths) and emits "file-drop" with the payload of
// file_drop_payload (framework/services.h): the full local paths in drop
// order and the drop's point in the page's CSS pixels; a drop without any
// local path emits nothing. WebKit's own handling of the drop goes on
// afterwards. Main thread only.
void install_file_drop(WebKitWebView* view, ServiceHost& host);

}  // namespace framework::gtk
