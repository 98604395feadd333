// The credential service over the Secret Service (libsecret). Entries are
// named by the application identifier and the settings key. All calls run
// one at a time, in call order, on the runtime: libsecret's synchronous
// calls then never touch the main loop, and a quick succession of writes of
// one key (one per keystroke) ends with the last value.
//
// A lookup in a locked collection would answer nothing, exactly like a
// missing entry; items are therefore searched with their lock state. A
// locked item or collection is unlocked through the Secret Service, which
// asks the user with the desktop's own prompt; only when that is refused
// (or no prompt can be shown) is the entry reported as locked. Keys and
// values travel as C strings, so a NUL in either is refused before any call.
#include "framework/services.h"

#include "common/glib_ref.h"

#include "call_args.h"
#include "serial_queue.h"

// The D-Bus path calls below sit in libsecret's advanced interface.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <cstdio>
#include <utility>
#include <vector>

namespace framework {
namespace {

using nlohmann::json;

// Named after the application, so entries stored by one application are
// never read as another's.
SecretSchema credential_schema(const std::string& name) {
  return {name.c_str(),
          SECRET_SCHEMA_NONE,
          {
              {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
              {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
              {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
          },
          0,
          nullptr,
          nullptr,
          nullptr,
          nullptr,
          nullptr,
          nullptr,
          nullptr};
}

struct GErrorBox {
  GError* error = nullptr;
  ~GErrorBox() {
    if (error) g_error_free(error);
  }
  std::string text() const { return error && error->message ? error->message : "unknown error"; }
};

common::Error locked_error(const std::string& key) {
  return common::make_error("credential storage is locked: unlock the keyring to use the entry " + key);
}

class Keyring {
 public:
  explicit Keyring(std::string identifier)
      : identifier_(std::move(identifier)),
        schema_name_(identifier_ + ".Credential"),
        schema_(credential_schema(schema_name_)) {}
  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;

  common::Result<std::optional<std::string>> get(const std::string& key) {
    auto service = TRY(connect());
    auto found = TRY(search(service.get(), key));
    if (found.unlocked.empty()) {
      if (found.locked.empty()) return std::optional<std::string>();
      found.unlocked = unlock(service.get(), found.locked);
      if (found.unlocked.empty()) return locked_error(key);
    }
    GErrorBox err;
    common::GOwned<SecretValue, secret_value_unref> value(secret_service_get_secret_for_dbus_path_sync(
        service.get(), found.unlocked.front().c_str(), nullptr, &err.error));
    if (!value) {
      if (err.error) return common::make_error("credential storage: cannot read the entry " + key + ": " + err.text());
      return locked_error(key);
    }
    const gchar* text = secret_value_get_text(value.get());
    std::optional<std::string> out;
    if (text) out = std::string(text);
    if (!out) return common::make_error("credential storage: the entry " + key + " does not hold text");
    return out;
  }

  common::Result<void> set(const std::string& key, const std::string& value) {
    auto service = TRY(connect());
    GErrorBox err;
    common::GRef<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err.error));
    if (err.error) return common::make_error("credential storage: " + err.text());
    if (!collection) return common::make_error("credential storage: there is no default keyring");
    if (secret_collection_get_locked(collection.get())) {
      const gchar* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get()));
      if (!path || unlock(service.get(), {path}).empty()) return locked_error(key);
    }
    std::string label = identifier_ + " " + key;
    if (!secret_password_store_sync(&schema_, SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                    &err.error, "service", identifier_.c_str(), "key", key.c_str(), nullptr))
      return common::make_error("credential storage: cannot store the entry " + key + ": " + err.text());
    return {};
  }

  common::Result<void> erase(const std::string& key) {
    auto service = TRY(connect());
    auto found = TRY(search(service.get(), key));
    if (!found.locked.empty()) {
      auto unlocked = unlock(service.get(), found.locked);
      if (unlocked.size() != found.locked.size()) return locked_error(key);
      found.unlocked.insert(found.unlocked.end(), unlocked.begin(), unlocked.end());
    }
    for (const auto& path : found.unlocked) {
      GErrorBox err;
      if (!secret_service_delete_item_dbus_path_sync(service.get(), path.c_str(), nullptr, &err.error))
        return common::make_error("credential storage: cannot delete the entry " + key + ": " + err.text());
    }
    return {};
  }

 private:
  common::Result<common::GRef<SecretService>> connect() {
    GErrorBox err;
    common::GRef<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.error));
    if (!service) {
      std::string text = "credential storage unavailable: no Secret Service is reachable (" + err.text() + ")";
      // Once a process: the page falls back on every call, the log says it once.
      if (!unavailable_logged_) {
        unavailable_logged_ = true;
        std::fprintf(stderr, "%s\n", text.c_str());
      }
      return common::make_error(text);
    }
    return service;
  }

  // Asks the service to unlock the objects (it prompts the user); answers
  // the paths it unlocked, none when the user refused.
  std::vector<std::string> unlock(SecretService* service, const std::vector<std::string>& paths) {
    std::vector<const gchar*> list;
    for (const auto& p : paths) list.push_back(p.c_str());
    list.push_back(nullptr);
    GErrorBox err;
    gchar** unlocked_paths = nullptr;
    secret_service_unlock_dbus_paths_sync(service, list.data(), nullptr, &unlocked_paths, &err.error);
    common::GOwned<gchar*, g_strfreev> unlocked(unlocked_paths);
    std::vector<std::string> out;
    for (gchar** p = unlocked.get(); p && *p; ++p) out.emplace_back(*p);
    return out;
  }

  bool unavailable_logged_ = false;

  struct Found {
    std::vector<std::string> unlocked, locked;
  };

  // The service itself sorts the matches by lock state; a proxy's cached
  // "Locked" property can be stale once the collection was locked.
  common::Result<Found> search(SecretService* service, const std::string& key) {
    common::GOwned<GHashTable, g_hash_table_unref> attrs(
        secret_attributes_build(&schema_, "service", identifier_.c_str(), "key", key.c_str(), nullptr));
    GErrorBox err;
    gchar** unlocked_paths = nullptr;
    gchar** locked_paths = nullptr;
    bool searched = secret_service_search_for_dbus_paths_sync(service, &schema_, attrs.get(), nullptr, &unlocked_paths,
                                                              &locked_paths, &err.error);
    common::GOwned<gchar*, g_strfreev> unlocked(unlocked_paths), locked(locked_paths);
    if (!searched)
      return common::make_error("credential storage: cannot search for the entry " + key + ": " + err.text());
    Found found;
    for (gchar** p = unlocked.get(); p && *p; ++p) found.unlocked.emplace_back(*p);
    for (gchar** p = locked.get(); p && *p; ++p) found.locked.emplace_back(*p);
    return found;
  }

  std::string identifier_;
  std::string schema_name_;  // schema_ points into it
  SecretSchema schema_;
};

class SecretsService final : public Service {
 public:
  std::string_view name() const override { return "secrets"; }

  common::Result<void> init(const json*, ServiceHost& host) override {
    keyring_ = std::make_shared<Keyring>(host.app().identifier());
    queue_ = std::make_shared<detail::SerialQueue>(host.app().runtime());
    return {};
  }

  void call(ServiceCall call) override {
    if (call.op != "get" && call.op != "set" && call.op != "delete")
      return call.responder.reject(acl::refusal_text("secrets", call.op));
    if (!queue_) return call.responder.reject("the credential service is not initialised");
    detail::CallArgs args("secrets", call);
    auto key = args.text("key");
    std::optional<std::string> value;
    if (key && call.op == "set") value = args.text("value");
    if (args.failed()) return call.responder.reject(args.error());
    if (key->find('\0') != std::string::npos)
      return call.responder.reject("invalid args `key` for command `secrets|" + call.op +
                                   "`: the text holds a NUL character");
    if (value && value->find('\0') != std::string::npos)
      return call.responder.reject("invalid args `value` for command `secrets|set`: the text holds a NUL character");
    queue_->post("secrets", call.op, call.responder,
                 [keyring = keyring_, op = call.op, key = std::move(*key), value = std::move(value),
                  responder = call.responder] {
                   if (op == "get") {
                     auto r = keyring->get(key);
                     if (!r) return responder.reject(r.error());
                     return responder.resolve(*r ? json(**r) : json(nullptr));
                   }
                   auto r = op == "set" ? keyring->set(key, *value) : keyring->erase(key);
                   if (!r) return responder.reject(r.error());
                   responder.resolve(nullptr);
                 });
  }

  bool flush(std::chrono::steady_clock::time_point deadline) override { return !queue_ || queue_->wait_idle(deadline); }

 private:
  std::shared_ptr<Keyring> keyring_;
  std::shared_ptr<detail::SerialQueue> queue_;
};

}  // namespace

std::unique_ptr<Service> make_secrets_service() { return std::make_unique<SecretsService>(); }

}  // namespace framework
