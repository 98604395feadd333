#include "framework/gtk/window_hooks.h"

namespace framework::gtk {

void install_window_hooks(GtkWindow*, WebKitWebView*, ServiceHost&) {}

}  // namespace framework::gtk
