// Native pieces that attach to the main window once it exists (dropped
// files, downloads). Kept apart from the window's own code so each concern
// stays in one file.
#pragma once

#include "framework/service.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace framework::gtk {

void install_window_hooks(GtkWindow* window, WebKitWebView* view, ServiceHost& host);

}  // namespace framework::gtk
