#include "config/permissions.h"

#include "config/ai_origin.h"

#include <string>

namespace kestrix::config {

const char* ai_service_origin() { return kAiServiceOrigin; }

nlohmann::json permission_manifest() {
  using nlohmann::json;

  // Every grant applies to the window "main" and to the application's own
  // pages only; no remote page and no embedded view gets anything.
  auto grant = [](const char* scope = nullptr) {
    json entry = {{"windows", {"main"}}, {"webviews", json::array()}, {"local", true}, {"remote", json::array()}};
    if (scope) entry["scope"] = scope;
    return entry;
  };
  auto home = [] { return json{{"allow", {{{"path", "$HOME/**"}}}}, {"deny", json::array()}}; };

  json grants = json::object();
  // Framework-own services: the user's folders, and the credential storage
  // that keeps the AI key and the mail password out of settings.json.
  for (const char* op : {"desktop_dir", "home_dir", "app_data_dir"}) grants[std::string("path|") + op] = {grant()};
  for (const char* op : {"get", "set", "delete"}) grants[std::string("secrets|") + op] = {grant()};
  // Dialog: picking files to open.
  grants["dialog|open"] = {grant()};
  // File system: the service's own set without a scope, then the five
  // scoped operations, each with its own home-folder scope. An entry without
  // a scope adds nothing, so only the home folder is ever reachable, and
  // writing exists only with its scope.
  for (const char* op : {"exists", "mkdir", "read_file", "read_text_file"}) grants[std::string("fs|") + op] = {grant()};
  grants["fs|read_text_file"].push_back(grant("fs-read-text-file-home"));
  grants["fs|read_file"].push_back(grant("fs-read-file-home"));
  grants["fs|write_text_file"] = {grant("fs-write-text-file-home")};
  grants["fs|mkdir"].push_back(grant("fs-mkdir-home"));
  grants["fs|exists"].push_back(grant("fs-exists-home"));
  // HTTP: sending (once plain, once with the AI service's address scope)
  // and cancelling.
  grants["http|fetch"] = {grant(), grant("http-ai-service")};
  grants["http|fetch_cancel"] = {grant()};
  // Shell: opening links, as far as the shell's "open" setting admits them.
  grants["shell|open"] = {grant()};
  // Settings store.
  for (const char* op : {"load", "get", "set", "delete", "save"}) grants[std::string("store|") + op] = {grant()};

  json scopes = {
      {"fs-read-text-file-home", home()},
      {"fs-read-file-home", home()},
      {"fs-write-text-file-home", home()},
      {"fs-mkdir-home", home()},
      {"fs-exists-home", home()},
      {"http-ai-service", {{"allow", {{{"url", std::string(kAiServiceOrigin) + "/**"}}}}, {"deny", json::array()}}},
  };

  return {
      {"grants", std::move(grants)},
      {"scopes", std::move(scopes)},
      {"service_scopes", {{"fs", {{"allow", json::array()}, {"deny", json::array()}}}}},
      {"denied", json::array()},
  };
}

}  // namespace kestrix::config
