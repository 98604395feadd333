// The native open dialog. GtkFileChooserNative is shown without a nested
// main loop (gtk_native_dialog_run would spin one inside the service call);
// its "response" answers the page later, from the main loop.
#include "framework/gtk/services_gtk.h"
#include "framework/services.h"

#include "common/glib_ref.h"

#include <gtk/gtk.h>

namespace framework {
namespace {

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* answer = static_cast<DialogAnswer*>(data);
  std::optional<std::vector<std::string>> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> chosen;
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* l = files; l; l = l->next) {
      auto* file = static_cast<GFile*>(l->data);
      // Only files with a local path can be read by the application.
      if (common::GChars path{g_file_get_path(file)}) chosen.emplace_back(path.get());
    }
    g_slist_free_full(files, g_object_unref);
    if (!chosen.empty()) paths = std::move(chosen);
  }
  (*answer)(std::move(paths));
  delete answer;
  // The reference gtk_file_chooser_native_new gave show_native_dialog.
  common::GRef<GtkNativeDialog> done(dialog);
}

void show_native_dialog(const DialogRequest& request, ServiceHost& host, DialogAnswer answer) {
  auto* parent = static_cast<GtkWindow*>(host.native_window());
  GtkFileChooserAction action =
      request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(),
                                                             parent, action, nullptr, nullptr);
  if (!dialog) return answer(common::make_error("cannot create the file dialog"));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  for (const auto& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& pattern : case_insensitive_patterns(f.extensions))
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new DialogAnswer(std::move(answer)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

std::unique_ptr<Service> make_native_dialog_service() { return make_dialog_service(&show_native_dialog); }

}  // namespace framework
