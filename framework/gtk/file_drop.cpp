// Dropped files, caught natively: the page's DOM drop event gets no paths.
// WebKit asks for the drag's data while the pointer moves; our
// "drag-data-received" handler runs before WebKit's own (a run-last signal)
// and keeps the text/uri-list of the current drag. On "drag-drop" the kept
// list goes to the page with the drop's point; when no data came before the
// drop, the list that arrives right after it is sent instead, still with the
// point of the drop. Both handlers let WebKit go on.
#include "framework/gtk/services_gtk.h"

#include "common/glib_ref.h"
#include "framework/services.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace framework::gtk {
namespace {

struct DropState {
  ServiceHost* host = nullptr;
  WebKitWebView* view = nullptr;
  common::GRef<GdkDragContext> context;
  std::vector<std::string> uris;
  bool have_uris = false;
  bool dropped = false;
  gint drop_x = 0;
  gint drop_y = 0;

  void reset(GdkDragContext* next) {
    if (context.get() == next) return;
    context = common::GRef<GdkDragContext>::retain(next);
    uris.clear();
    have_uris = false;
    dropped = false;
  }

  void emit() {
    // With "zoom-text-only" the zoom level scales the text alone, not the
    // page's pixels.
    double zoom = webkit_settings_get_zoom_text_only(webkit_web_view_get_settings(view))
                      ? 1.0
                      : webkit_web_view_get_zoom_level(view);
    auto payload = file_drop_payload(uris, drop_x, drop_y, zoom);
    uris.clear();
    have_uris = false;
    dropped = false;
    if (payload) host->emit("file-drop", *payload);
  }
};

void on_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                      gpointer user) {
  auto* state = static_cast<DropState*>(user);
  common::GChars target(gdk_atom_name(gtk_selection_data_get_target(data)));
  bool uri_list = target && std::string(target.get()) == "text/uri-list";
  if (!uri_list) return;
  state->reset(context);
  state->uris.clear();
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u; ++u) state->uris.emplace_back(*u);
    g_strfreev(uris);
  }
  state->have_uris = true;
  if (state->dropped) state->emit();
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer user) {
  auto* state = static_cast<DropState*>(user);
  state->reset(context);
  // The view's own coordinates: its origin is the page's viewport origin.
  state->drop_x = x;
  state->drop_y = y;
  if (state->have_uris)
    state->emit();
  else
    state->dropped = true;
  return FALSE;
}

void free_state(gpointer data, GClosure*) {
  auto* state = static_cast<DropState*>(data);
  state->reset(nullptr);
  delete state;
}

}  // namespace

void install_file_drop(WebKitWebView* view, ServiceHost& host) {
  auto* state = new DropState;
  state->host = &host;
  state->view = view;
  g_signal_connect_data(view, "drag-data-received", G_CALLBACK(on_data_received), state, &free_state,
                        static_cast<GConnectFlags>(0));
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), state);
}

}  // namespace framework::gtk
