// The permission engine: which platform-service operations a page may call,
// and with which scopes.
//
// A manifest is data (JSON, built into the executable) of this shape:
//
//   {
//     "grants": {
//       "SERVICE|OP": [ { "windows": ["main"], "webviews": [],
//                         "local": true, "remote": [],
//                         "scope": "NAME" /* optional */ }, ... ], ...
//     },
//     "scopes":         { "NAME":    { "allow": [ {...}, ... ], "deny": [ ... ] } },
//     "service_scopes": { "SERVICE": { "allow": [ ... ], "deny": [ ... ] } },
//     "denied": [ "SERVICE|OP", ... ]
//   }
//
// An operation is admitted when one of its grant entries matches the calling
// window's label (glob patterns: "*" and "?"), and admits the page's origin
// ("local": the application's own pages; "remote" must be empty, since a
// call carries no remote address to match). The call then runs with the
// allow and deny entries of the scopes referenced by the matching entries
// plus the service-wide scope of its service; an entry without a scope adds
// nothing. Every refusal reads "Command SERVICE|OP not allowed by ACL".
//
// A Manifest is immutable after parsing; check() may be called from any
// thread without a lock.
#pragma once

#include "common/result.h"
#include "framework/service.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace framework::acl {

struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct GrantEntry {
  std::vector<std::string> windows;   // label patterns
  std::vector<std::string> webviews;  // label patterns of embedded views
  bool local = false;                 // admits the application's own pages
  std::optional<std::string> scope;   // name in Manifest's scopes
};

// The operation's key as refusals name it: SERVICE + "|" + OP.
std::string operation_key(std::string_view service, std::string_view op);

// "Command " + key + " not allowed by ACL".
std::string refusal_text(std::string_view service, std::string_view op);

// Glob match of a window label: "*" any run of characters, "?" one.
bool label_matches(std::string_view pattern, std::string_view label);

class Manifest {
 public:
  // An empty manifest: refuses every operation.
  Manifest() = default;

  // Strict: unknown members, wrong types, remote origins and references to
  // scopes that do not exist are errors, so a typo cannot widen or silently
  // drop a grant.
  static common::Result<Manifest> from_json(const nlohmann::json& manifest);

  // Admitted: the scopes the call runs with. Refused: the refusal text.
  common::Result<ScopeSet> check(const CallOrigin& origin, std::string_view service, std::string_view op) const;

  bool grants(std::string_view key) const { return grants_.count(std::string(key)) != 0; }

 private:
  std::map<std::string, std::vector<GrantEntry>> grants_;
  std::map<std::string, Scope> scopes_;
  std::map<std::string, Scope> service_scopes_;
  std::set<std::string> denied_;
};

}  // namespace framework::acl
