/*
 * Attaches native window hooks; the shown code installs only the file-drop handling on the view.
 */
#include "framework/gtk/window_hooks.h"

#include "framework/gtk/services_gtk.h"

namespace framework::gtk {

// Call on the main thread only, since install_file_drop requires that.
void install_window_hooks(GtkWindow*, WebKitWebView* view, ServiceHost& host) { install_file_drop(view, host); }

}  // namespace framework::gtk
