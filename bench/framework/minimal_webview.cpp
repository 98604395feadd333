// A bare GTK 3 + WebKitGTK 4.1 program: one window, one web view, a URI
// scheme serving the files of a folder from disk with their content types,
// the names script the real window adds before the page's own (the page
// finds its message handler through it), and a message handler that prints
// "kestrix-ready" when the page says it has rendered. The start-up
// benchmark's reference.
//
//   bench_minimal_webview DIST_DIR
#include "framework/web_names.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

static std::string g_root;

// The real window's names (config/app_context.cpp), so the page runs the
// same way in both. Kept here rather than linked, so the reference stays
// bare; the page needs them only to agree with the script below. The scheme,
// the origin and the handler serve this window too.
static const framework::WebNames g_names{"kestrix", "kestrix://app/", "kestrix", "kestrix:", "main"};

static const char* type_for(const std::string& path) {
  auto ends = [&](const char* s) {
    std::string e(s);
    return path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0;
  };
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  return "text/html";
}

static void on_request(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  gchar* data = nullptr;
  gsize len = 0;
  std::string file = g_root + path;
  if (!g_file_get_contents(file.c_str(), &data, &len, nullptr)) {
    g_file_get_contents((g_root + "/index.html").c_str(), &data, &len, nullptr);
    path = "/index.html";
  }
  GBytes* bytes = g_bytes_new_take(data, len);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(len));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type_for(path));
  webkit_uri_scheme_response_set_content_type(response, type_for(path));
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  gchar* text = jsc_value_to_string(value);
  if (text && std::string(text).find("\"ready\"") != std::string::npos)
    std::fprintf(stderr, "%s-ready\n", g_names.message_handler.c_str());
  g_free(text);
  webkit_script_message_reply_return_error_message(reply, "\"not served here\"");
  return TRUE;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  g_root = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* ctx = webkit_web_context_new();
  const char* scheme = g_names.scheme.c_str();
  webkit_web_context_register_uri_scheme(ctx, scheme, on_request, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(ctx), scheme);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  const std::string& handler = g_names.message_handler;
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, handler.c_str(), nullptr);
  g_signal_connect(ucm, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_message), nullptr);
  WebKitUserScript* names =
      webkit_user_script_new(framework::web_names_script(g_names).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, names);
  webkit_user_script_unref(names);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 640);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (g_names.origin + "index.html").c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
