// The window-bound halves of the platform services: the native file
// dialog and dropped files. The window layer calls these; nothing else in
// the services includes GTK or WebKit.
#pragma once

#include "framework/service.h"

#include <memory>

typedef struct _WebKitWebView WebKitWebView;

namespace framework::gtk {

// The dialog service over GtkFileChooserNative. In builds with
// KESTRIX_TEST_HOOKS, a file named by $KESTRIX_TEST_DIALOG_ANSWER presets
// the answer instead (read on every call).
std::unique_ptr<Service> make_native_dialog_service();

// Catches files dropped on the view natively (the page's own drop event
// carries no paths) and emits "file-drop" with {"paths": [...]}: the full
// local paths, in drop order; entries without a local path are passed
// over, and a drop without any path emits nothing. WebKit's own handling
// of the drop goes on afterwards. Main thread only.
void install_file_drop(WebKitWebView* view, ServiceHost& host);

}  // namespace framework::gtk
