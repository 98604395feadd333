// The GTK 3 + WebKitGTK 4.1 window layer: the main loop, the configured
// windows with their web views, the asset scheme, the script-message bridge,
// the navigation policy and the automation hooks. The only place that
// includes GTK or WebKit besides the GTK parts of the services.
#include "common/glib_ref.h"
#include "framework/application.h"
#include "framework/bridge.h"
#include "framework/gtk/services_gtk.h"
#include "framework/services.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace framework {

namespace {

// How long a closing window waits for its page to settle, how long calls
// already queued are dispatched after the loop ends, and how long the
// services may take to finish their writes before the process exits.
constexpr guint kPageSettleMs = 2000;
constexpr std::chrono::milliseconds kDrainLimit{500};
constexpr std::chrono::milliseconds kFlushLimit{3000};

// Answers from this size on are not put into the script-message reply, whose
// string is converted to UTF-16 and serialised for the IPC at a cost of
// ~70 ms per megabyte; the page fetches them from the asset scheme instead,
// as bytes that Response.text() and Response.json() decode natively. Below
// it the reply's own path is the faster one.
constexpr std::size_t kFetchedAnswerSize = 64 * 1024;
// Where a fetched answer lies: no embedded asset sits under this folder.
constexpr std::string_view kAnswerPath = "/.bridge-answer/";

bool starts_with(const char* s, const std::string& prefix) { return s && std::string_view(s).rfind(prefix, 0) == 0; }

// The web view's automation argument, passed by WebKitWebDriver when it
// launches the program; the application itself reads no argument.
[[maybe_unused]] bool launched_for_automation() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  bool first = true;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    if (!first && all.compare(start, end - start, "--automation") == 0) return true;
    first = false;
    start = end + 1;
  }
  return false;
}

[[noreturn]] void exit_now(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // The web processes and GTK's own teardown are not ours to run; the
  // process ends here as it would when its console is closed.
  _exit(status);
}

class GtkApplication final : public Application, public ServiceHost {
 public:
  GtkApplication(Context context, std::vector<std::unique_ptr<Service>> services, SetupHook setup,
                 CommandHandler handler)
      : context_(std::move(context)),
        handle_(context_.config.identifier),
        setup_(std::move(setup)),
        bridge_(handle_, context_.web.window_label, std::move(handler),
                [this](const CallOrigin& origin, const std::string& service, const std::string& op, nlohmann::json args,
                       Responder responder) {
                  registry_.dispatch(origin, service, op, std::move(args), std::move(responder));
                }) {
    for (auto& service : services) registry_.add(std::move(service));
  }

  common::Result<void> init() {
#ifdef FRAMEWORK_BENCH_READY
    // Benchmark builds only: the start-up benchmark times exec → this line.
    bridge_.on_page_ready([line = context_.web.message_handler + "-ready"] { std::cerr << line << std::endl; });
#endif
    // The remote inspector opens to anyone who sets these variables. Only
    // test and benchmark builds, launched by WebKitWebDriver for automation,
    // keep the driver's own; a release build never listens.
#if defined(FRAMEWORK_TEST_HOOKS) || defined(FRAMEWORK_BENCH_READY)
    automation_ = launched_for_automation();
#endif
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    if (!automation_) g_unsetenv("WEBKIT_INSPECTOR_SERVER");

    if (!gtk_init_check(nullptr, nullptr)) return common::make_error("failed to initialise GTK: cannot open display");

    auto data_dir = handle_.app_data_dir();
    std::string base = data_dir ? (data_dir->string() + "/webview") : std::string();
    const char* cache_home = g_get_user_cache_dir();
    std::string cache = std::string(cache_home ? cache_home : "/tmp") + "/" + context_.config.identifier;
    manager_ = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", base.empty() ? nullptr : base.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    web_context_ = GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager_.get()));
    const char* scheme = context_.web.scheme.c_str();
    webkit_web_context_register_uri_scheme(web_context_.get(), scheme, &GtkApplication::on_scheme_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);

    if (automation_) {
      webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
      g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(&GtkApplication::on_automation_started),
                       this);
    }

    content_manager_ = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    const std::string& handler = context_.web.message_handler;
    webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_.get(), handler.c_str(),
                                                                           nullptr);
    g_signal_connect(content_manager_.get(), ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(&GtkApplication::on_script_message), this);

    // Before every other script: the page half of the framework, and the
    // services' own page scripts, take their names from it.
    add_user_script(web_names_script(context_.web));
    if (auto r = registry_.set_manifest(context_.permissions); !r) return r;
    if (auto r = registry_.init_all(context_.config.services, *this); !r) return r;
    return {};
  }

  [[noreturn]] void run(std::function<void(RunEvent)> on_event) override {
    on_event_ = std::move(on_event);
    g_idle_add_full(G_PRIORITY_HIGH, &GtkApplication::on_ready, this, nullptr);
    for (int signum : {SIGTERM, SIGINT}) {
      g_unix_signal_add_full(G_PRIORITY_HIGH, signum, &GtkApplication::on_signal,
                             new std::pair<GtkApplication*, int>(this, signum),
                             [](gpointer p) { delete static_cast<std::pair<GtkApplication*, int>*>(p); });
    }
    gtk_main();
    loop_ended_ = true;
    if (on_event_) on_event_(RunEvent::Exit);
    finish_pending_work();
    if (signal_ != 0) {
      // Ended by the signal after all, as the caller asked.
      std::fflush(stderr);
      ::signal(signal_, SIG_DFL);
      ::raise(signal_);
    }
    exit_now(0);
  }

  // ServiceHost
  AppHandle& app() override { return handle_; }

  void post_to_main(std::function<void()> fn) override {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

  void emit(const std::string& name, const nlohmann::json& payload) override {
    std::string script = "window.dispatchEvent(new CustomEvent(" +
                         nlohmann::json(context_.web.event_prefix + name)
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                         ",{detail:" + payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}))";
    post_to_main([this, script = std::move(script)] {
      if (view_)
        webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }

  void add_user_script(const std::string& source) override {
    common::GOwned<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content_manager_.get(), script.get());
  }

  void* native_window() override { return window_; }

 private:
  template <typename T>
  using GRef = common::GRef<T>;

  bool is_own_page(const char* uri) const { return starts_with(uri, context_.web.origin); }

  static gboolean on_ready(gpointer data) {
    auto* self = static_cast<GtkApplication*>(data);
    if (self->on_event_) self->on_event_(RunEvent::Ready);
    if (auto r = self->create_windows(); !r) {
      std::cerr << "Failed to setup app: " << r.error() << std::endl;
      exit_now(101);
    }
    if (auto r = self->setup_ ? self->setup_(self->handle_) : common::Result<void>(); !r) {
      std::cerr << "Failed to setup app: error encountered during setup hook: " << r.error() << std::endl;
      exit_now(101);
    }
    return G_SOURCE_REMOVE;
  }

  // The user's close and SIGTERM/SIGINT: the page's own pending writes (the
  // settings store sends each change as a chain of calls) get a moment to
  // reach the services before the window, and with it the page, goes.
  void request_close() {
    if (!window_) return;
    if (closing_ || !view_) {
      gtk_widget_destroy(window_);
      return;
    }
    closing_ = true;
    const std::string hook = "window." + before_close_hook(context_.web);
    const std::string script = "if (" + hook + ") await " + hook + "();";
    webkit_web_view_call_async_javascript_function(
        view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          GRef<JSCValue> value(
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
          static_cast<GtkApplication*>(data)->close_now();
        },
        this);
    g_timeout_add(
        kPageSettleMs,
        +[](gpointer data) -> gboolean {
          static_cast<GtkApplication*>(data)->close_now();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void close_now() {
    if (window_) gtk_widget_destroy(window_);
  }

  static gboolean on_signal(gpointer data) {
    auto [self, signum] = *static_cast<std::pair<GtkApplication*, int>*>(data);
    // Already finishing its work (dispatched while the last calls drain).
    if (self->loop_ended_) return G_SOURCE_CONTINUE;
    // A second signal does not wait for the page any longer.
    if (self->signal_ != 0 || !self->window_) {
      if (self->signal_ == 0) self->signal_ = signum;
      gtk_main_quit();
      return G_SOURCE_CONTINUE;
    }
    self->signal_ = signum;
    self->request_close();
    return G_SOURCE_CONTINUE;
  }

  // Before the process ends through _exit (no destructor runs): calls that
  // have already arrived are dispatched, then the services finish their
  // pending writes, within a bounded time.
  void finish_pending_work() {
    const auto start = std::chrono::steady_clock::now();
    while (g_main_context_pending(nullptr) && std::chrono::steady_clock::now() - start < kDrainLimit) {
      g_main_context_iteration(nullptr, FALSE);
    }
    auto unfinished = registry_.flush_all(std::chrono::steady_clock::now() + kFlushLimit);
    if (!unfinished.empty()) {
      std::string names;
      for (const auto& n : unfinished) names += (names.empty() ? "" : ", ") + n;
      std::cerr << "exiting with unfinished work in the " << names << " service after waiting " << kFlushLimit.count()
                << " ms" << std::endl;
    }
  }

  common::Result<void> create_windows() {
    if (window_) return {};
    if (context_.config.windows.empty()) return common::make_error("no window configured");
    const WindowConfig& w = context_.config.windows.front();

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window_) return common::make_error("failed to create the window");
    gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
    gtk_window_set_resizable(GTK_WINDOW(window_), w.resizable);
    if (w.min_width || w.min_height || w.max_width || w.max_height) {
      GdkGeometry geometry{};
      int hints = 0;
      if (w.min_width || w.min_height) {
        geometry.min_width = w.min_width.value_or(0);
        geometry.min_height = w.min_height.value_or(0);
        hints |= GDK_HINT_MIN_SIZE;
      }
      if (w.max_width || w.max_height) {
        geometry.max_width = w.max_width.value_or(G_MAXINT);
        geometry.max_height = w.max_height.value_or(G_MAXINT);
        hints |= GDK_HINT_MAX_SIZE;
      }
      gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    }
    if (w.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);

    const Icon& icon = context_.default_window_icon;
    if (icon.width > 0 && icon.rgba.size() == static_cast<std::size_t>(icon.width * icon.height * 4)) {
      common::GOwned<GBytes, g_bytes_unref> bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
      GRef<GdkPixbuf> pixbuf(
          gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
      gtk_window_set_icon(GTK_WINDOW(window_), pixbuf.get());
    }

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                         "user-content-manager", content_manager_.get(), "is-controlled-by-automation",
                                         automation_ ? TRUE : FALSE, nullptr));
    if (!view_) return common::make_error("failed to create the web view");
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#ifdef FRAMEWORK_TEST_HOOKS
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkApplication::on_decide_policy), this);
    // A page that goes away never fetches the answers still held for it.
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_STARTED) static_cast<GtkApplication*>(data)->answers_.clear();
                     }),
                     this);
    // The page's own window.close() has settled its writes already (the web
    // layer sees to that), and an automation session that closes the view
    // ends the process right after: close at once.
    g_signal_connect(
        view_, "close",
        G_CALLBACK(+[](WebKitWebView*, gpointer data) { static_cast<GtkApplication*>(data)->close_now(); }), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       static_cast<GtkApplication*>(data)->request_close();
                       return TRUE;  // destroyed once the page has settled
                     }),
                     this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* self = static_cast<GtkApplication*>(data);
                       self->window_ = nullptr;
                       self->view_ = nullptr;
                       if (self->on_event_) self->on_event_(RunEvent::ExitRequested);
                       gtk_main_quit();
                     }),
                     this);
    gtk::install_file_drop(view_, *this);

    std::string start = context_.web.origin + w.url;
    webkit_web_view_load_uri(view_, start.c_str());
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkApplication*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (path && std::string_view(path).rfind(kAnswerPath, 0) == 0) {
      self->serve_answer(request, std::string_view(path).substr(kAnswerPath.size()));
      return;
    }
    auto served =
        self->context_.assets
            ? serve_asset(*self->context_.assets, path ? path : "/")
            : common::Result<AssetResponse>(common::make_error("asset not found: " + std::string(path ? path : "/")));
    if (!served) {
      std::cerr << served.error() << std::endl;
      common::GOwned<GError, g_error_free> error(
          g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str()));
      webkit_uri_scheme_request_finish_error(request, error.get());
      return;
    }
    finish_with_body(request, std::move(served->body), served->content_type.c_str(), false);
  }

  static void finish_with_body(WebKitURISchemeRequest* request, std::string body, const char* content_type,
                               bool no_store) {
    auto* owned = new std::string(std::move(body));
    common::GOwned<GBytes, g_bytes_unref> bytes(g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
    GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GRef<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), content_type);
    // set_content_type alone makes no header, and a script without one never runs.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type);
    if (no_store) soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  // A fetched answer is handed out once, to the call it was made for, and
  // forgotten; its name is a random token, not a counter another page could
  // guess.
  void serve_answer(WebKitURISchemeRequest* request, std::string_view token) {
    auto found = answers_.find(std::string(token));
    if (found == answers_.end()) {
      common::GOwned<GError, g_error_free> error(
          g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "the answer is no longer held"));
      webkit_uri_scheme_request_finish_error(request, error.get());
      return;
    }
    Answer answer = std::move(found->second);
    answers_.erase(found);
    const char* type =
        answer.kind == Answer::Kind::text ? "text/plain; charset=utf-8" : "application/json; charset=utf-8";
    finish_with_body(request, std::move(answer.payload), type, true);
  }

  static std::string new_token() {
    std::random_device random;
    std::string token;
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
      std::uint32_t word = random();
      for (int k = 0; k < 8; ++k, word >>= 4) token.push_back(hex[word & 15]);
    }
    return token;
  }

  // The reply of the page's bridge module (framework/web/bridge.ts): small
  // answers as the JSON text of the value, large ones as an object naming
  // where the page fetches them and whether they are text or JSON.
  JSCValue* reply_value(JSCContext* js, Answer answer) {
    const bool text = answer.kind == Answer::Kind::text;
    // Response.text() drops a leading byte-order mark, which would change
    // such a text: it travels inside the reply instead.
    const bool bom = text && answer.payload.rfind("\xEF\xBB\xBF", 0) == 0;
    if (answer.payload.size() < kFetchedAnswerSize || bom) {
      std::string json = std::move(answer).json_text();
      common::GOwned<GBytes, g_bytes_unref> bytes(g_bytes_new_take(g_memdup2(json.data(), json.size()), json.size()));
      return jsc_value_new_string_from_bytes(js, bytes.get());
    }
    std::string token = new_token();
    std::string url = std::string(kAnswerPath) + token;
    answers_.emplace(std::move(token), std::move(answer));
    JSCValue* object = jsc_value_new_object(js, nullptr, nullptr);
    GRef<JSCValue> where(jsc_value_new_string(js, url.c_str()));
    GRef<JSCValue> kind(jsc_value_new_string(js, text ? "text" : "json"));
    jsc_value_object_set_property(object, "fetch", where.get());
    jsc_value_object_set_property(object, "type", kind.get());
    return object;
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* self = static_cast<GtkApplication*>(data);
    common::GChars text(jsc_value_to_string(value));
    std::string message = text ? text.get() : "";

    CallOrigin origin;
    origin.window_label = self->context_.web.window_label;
    origin.local = self->view_ && self->is_own_page(webkit_web_view_get_uri(self->view_));

    struct Pending {
      common::GOwned<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
      GRef<JSCContext> js;
    };
    auto pending = std::make_shared<Pending>(Pending{decltype(Pending::reply)(webkit_script_message_reply_ref(reply)),
                                                     GRef<JSCContext>::retain(jsc_value_get_context(value))});
    Responder responder = Responder::with_answer([self, pending](Answer answer) {
      self->post_to_main([self, pending, answer = std::move(answer)]() mutable {
        if (answer.kind == Answer::Kind::failed) {
          webkit_script_message_reply_return_error_message(pending->reply.get(), answer.payload.c_str());
        } else {
          GRef<JSCValue> answer_value(self->reply_value(pending->js.get(), std::move(answer)));
          webkit_script_message_reply_return_value(pending->reply.get(), answer_value.get());
        }
        // The page's call is answered: let go of the reply and the context now,
        // on the main thread, rather than whenever the last copy of the
        // responder goes.
        pending->reply.reset();
        pending->js.reset();
      });
    });
    self->bridge_.handle(origin, message, std::move(responder));
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<GtkApplication*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // Links meant for a new window go to the system's handler through the
      // shell service's page script; the view itself never opens one.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // The bridge answers any page in this view, so the view must never
      // show anything but the application's own pages (frames included).
      if (self->is_own_page(uri) || starts_with(uri, "blob:" + self->context_.web.origin) ||
          (uri && std::string_view(uri) == "about:blank"))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_download(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<GtkApplication*>(data);
    common::GOwned<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), self->context_.package.crate_name.c_str());
    const SemVer& v = self->context_.package.version;
    webkit_application_info_set_version(info.get(), static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                        static_cast<guint64>(v.patch));
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                       auto* s = static_cast<GtkApplication*>(d);
                       if (!s->window_) (void)s->create_windows();
                       return s->view_;
                     }),
                     self);
  }

  Context context_;
  AppHandle handle_;
  ServiceRegistry registry_;
  SetupHook setup_;
  Bridge bridge_;
  std::function<void(RunEvent)> on_event_;
  bool automation_ = false;
  bool closing_ = false;
  bool loop_ended_ = false;
  int signal_ = 0;  // the SIGTERM or SIGINT that ended the loop

  GRef<WebKitWebsiteDataManager> manager_;
  GRef<WebKitWebContext> web_context_;
  GRef<WebKitUserContentManager> content_manager_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Large answers waiting for the page to fetch them (main thread only).
  std::unordered_map<std::string, Answer> answers_;
};

}  // namespace

common::Result<std::unique_ptr<Application>> create_application(Context context,
                                                                std::vector<std::unique_ptr<Service>> services,
                                                                SetupHook setup, CommandHandler handler) {
  auto app =
      std::make_unique<GtkApplication>(std::move(context), std::move(services), std::move(setup), std::move(handler));
  TRY(app->init());
  return std::unique_ptr<Application>(std::move(app));
}

}  // namespace framework
