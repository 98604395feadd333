// The platform services and the registry that routes the page's service
// calls to them through the permission engine.
//
// ServiceRegistry: services are kept in registration order; adding a name
// that is already present removes the earlier service and appends the new
// one. init_all() initialises them in that order with their configuration
// sections and stops at the first failure. dispatch() checks the manifest
// and hands an admitted call to its service; it settles the responder in
// every case: a refused or unknown operation with the permission engine's
// text, an exception thrown by a service with its message; the services
// themselves answer every call they accept. Registration, initialisation and
// dispatch happen on the main thread.
//
// The factories answer the services the application registers, in the
// order HTTP, file system, dialog, shell, settings store, then the
// framework's own path and credential services.
#pragma once

#include "common/result.h"
#include "framework/acl.h"
#include "framework/service.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace framework {

class ServiceRegistry {
 public:
  void add(std::unique_ptr<Service> service);

  // Until a manifest is set every call is refused.
  common::Result<void> set_manifest(const nlohmann::json& manifest);
  void set_manifest(acl::Manifest manifest) { manifest_ = std::move(manifest); }

  common::Result<void> init_all(const nlohmann::json& config_sections, ServiceHost& host);

  void dispatch(const CallOrigin& origin, const std::string& service, const std::string& op, nlohmann::json args,
                Responder responder);

  std::vector<std::string> names() const;

  // Every service's flush() against one shared deadline; answers the names
  // of the services that still had work pending when it passed.
  std::vector<std::string> flush_all(std::chrono::steady_clock::time_point deadline);

 private:
  std::vector<std::unique_ptr<Service>> services_;
  acl::Manifest manifest_;
};

// --- HTTP ("http"): fetch, fetch_cancel ---------------------------------
//
// fetch {rid, method, url, headers: [[name, value], ...], body?, bodyBase64?}
//   → {status, statusText, url, headers: [[name, value], ...], body | bodyBase64}
// Transfers run with libcurl on one pump task of the runtime (a single worker
// however many requests are in flight); certificates are checked against
// the system's store; a redirect is followed only while its target stays
// inside the scope. fetch_cancel {rid} ends a request early.
struct HttpOptions {
  // Largest answer body accepted; a larger one fails the request.
  std::size_t max_body_bytes = 256u << 20;
  int max_redirects = 10;
  std::chrono::seconds connect_timeout{30};
};
std::unique_ptr<Service> make_http_service(HttpOptions options = {});

// --- File system ("fs"): exists, mkdir, read_file, read_text_file, write_text_file
//
// Every path must lie inside the call's path scope ("$HOME/**" and the like)
// once resolved; the service works on the resolved path. Configuration
// section: {"requireLiteralLeadingDot": bool} (default true: wildcards do not
// match hidden files and folders).
std::unique_ptr<Service> make_fs_service();

// --- Paths ("path"): desktop_dir, home_dir, app_data_dir -----------------
std::unique_ptr<Service> make_path_service();

// --- Dialog ("dialog"): open {multiple, title, filters, directory} ------
//
// The backend shows the native dialog and answers the chosen paths, or
// nullopt when the user cancelled. It runs on the main thread and may answer
// later, from the main loop. The page gets every path; one that is not UTF-8
// in the form a dropped file's path takes in the "file-drop" event, each
// ill-formed part replaced by U+FFFD.
struct DialogRequest {
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;
  };
  bool multiple = false;
  bool directory = false;
  std::string title;
  std::vector<Filter> filters;
};
using DialogAnswer = std::function<void(common::Result<std::optional<std::vector<std::string>>>)>;
using DialogBackend = std::function<void(const DialogRequest&, ServiceHost&, DialogAnswer)>;
std::unique_ptr<Service> make_dialog_service(DialogBackend backend);
// The dialog service over the platform's native file dialog (the window
// layer's own backend).
std::unique_ptr<Service> make_native_dialog_service();

// The file-name patterns a filter's extensions stand for, matching any
// letter case with bracket pairs ("pdf" → "*.[pP][dD][fF]"), since GTK's
// patterns are case-sensitive.
std::vector<std::string> case_insensitive_patterns(const std::vector<std::string>& extensions);

// --- Dropped files: the window layer's "file-drop" event ----------------
//
// The event's payload for a drop of `uris` (the drag's text/uri-list, in
// drop order) at (x, y) in the web view's own pixels, with the page shown at
// zoom level `zoom`: {"paths": [...], "x": X, "y": Y}. The point is in the
// page's CSS pixels (the view's pixels divided by the zoom, a zoom that is
// not a positive number counting as 1), the frame of the page's
// getBoundingClientRect(), so the page can tell which element the files
// were dropped on. Entries without a local path (http:, trash:, ...) are
// passed over; nullopt when none is left, as such a drop brings the page
// nothing.
std::optional<nlohmann::json> file_drop_payload(const std::vector<std::string>& uris, double x, double y, double zoom);

// --- Shell ("shell"): open {path} -----------------------------------------
//
// Configuration section {"open": true} admits "mailto:", "tel:", "http://" and
// "https://" targets; {"open": "REGEX"} admits what matches REGEX; without
// it nothing is opened. Also adds the page script that hands links with
// target "_blank" to this operation.
using Launcher = std::function<common::Result<void>(const std::string& uri)>;
// Opens with the system's default handler (GIO), reporting its failures.
common::Result<void> launch_default_for_uri(const std::string& uri);
std::unique_ptr<Service> make_shell_service(Launcher launcher = launch_default_for_uri);
// The page script, as added to every page.
const std::string& link_handler_script();

// --- Settings store ("store"): load, get, set, delete, save --------------
//
// Store files live in app_data_dir (relative names only). load {path,
// autoSave: bool | milliseconds, defaults?}; get {path, key} → {exists,
// value}; set {path, key, value}; delete {path, key} → bool; save {path}.
// Changes apply in call order and are written by a background thread after
// a quiet period, through a temporary file and a rename. A save writes only
// the keys this process set or deleted since its last save, over what the
// file holds at that moment (read and replaced under an flock on
// ".<name>.lock" beside it), so processes sharing a store keep each other's
// keys. A file that cannot be read fails load and is never written over. A
// write that fails keeps the store dirty: it is tried again on the next
// change, every retry_interval, and at flush(); each new reason of failure is
// logged once to standard error, and so is each new reason why a save went
// on without the lock. delete {path, key} answers whether this
// process's copy held the key, and counts as a change either way.
struct StoreOptions {
  std::chrono::milliseconds default_debounce{100};
  std::chrono::milliseconds retry_interval{5000};
};
std::unique_ptr<Service> make_store_service(StoreOptions options = {});

// --- Credentials ("secrets"): get {key} → text | null, set {key, value}, delete {key}
//
// Entries in the Secret Service named by the application identifier and
// the key, under the schema IDENTIFIER + ".Credential". Calls run one at a time, in call order, off the main thread.
std::unique_ptr<Service> make_secrets_service();

}  // namespace framework
