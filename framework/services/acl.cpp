/*
 * Reads the permission manifest from JSON into grants keyed "SERVICE|OP", named scopes,
 * service-wide scopes and a set of denied keys, refusing any unknown member or ill-typed value
 * with one "invalid permission manifest" text. Manifest::check then settles each call: a denied or
 * ungranted key is refused, and a granted one is admitted when some entry matches the call's
 * origin, with the scope entries gathered from every matching grant plus the service's own.
 * from_json rejects grants that name an undefined scope, so check can look scopes up without a
 * miss.
 */
#include "framework/acl.h"

#include "framework/scopes.h"

namespace framework::acl {
namespace {

using nlohmann::json;

common::Error bad(const std::string& where, const std::string& why) {
  return common::make_error("invalid permission manifest: " + where + ": " + why);
}

common::Result<std::vector<std::string>> string_list(const json& v, const std::string& where) {
  if (!v.is_array()) return bad(where, "expected a list of texts");
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) return bad(where, "expected a list of texts");
    out.push_back(e.get<std::string>());
  }
  return out;
}

common::Result<Scope> parse_scope(const json& v, const std::string& where) {
  if (!v.is_object()) return bad(where, "expected an object");
  Scope s;
  for (const auto& [k, list] : v.items()) {
    // Only "allow" and "deny" are accepted; each entry stays a raw object, since its meaning
    // ("url", "path", ...) belongs to the service that reads it.
    if (k != "allow" && k != "deny") return bad(where, "unknown member `" + k + "`");
    if (!list.is_array()) return bad(where + "." + k, "expected a list");
    for (const auto& e : list) {
      if (!e.is_object()) return bad(where + "." + k, "entries must be objects");
      (k == "allow" ? s.allow : s.deny).push_back(e);
    }
  }
  return s;
}

common::Result<GrantEntry> parse_entry(const json& v, const std::string& where) {
  if (!v.is_object()) return bad(where, "expected an object");
  GrantEntry g;
  for (const auto& [k, value] : v.items()) {
    if (k == "windows" || k == "webviews") {
      auto list = TRY(string_list(value, where + "." + k));
      (k == "windows" ? g.windows : g.webviews) = std::move(list);
    } else if (k == "local") {
      if (!value.is_boolean()) return bad(where + ".local", "expected a boolean");
      g.local = value.get<bool>();
    } else if (k == "remote") {
      // A call carries no remote address to match, so a remote grant could
      // only ever be all or nothing; refusing it keeps that from slipping in.
      if (!value.is_array() || !value.empty()) return bad(where + ".remote", "remote origins are not supported");
    } else if (k == "scope") {
      if (!value.is_string()) return bad(where + ".scope", "expected a text");
      g.scope = value.get<std::string>();
    } else {
      return bad(where, "unknown member `" + k + "`");
    }
  }
  return g;
}

}  // namespace

// For example, "http" and "fetch" give "http|fetch"; the extra byte reserved is the separator.
std::string operation_key(std::string_view service, std::string_view op) {
  std::string key;
  key.reserve(service.size() + op.size() + 1);
  key.append(service).append("|").append(op);
  return key;
}

std::string refusal_text(std::string_view service, std::string_view op) {
  return "Command " + operation_key(service, op) + " not allowed by ACL";
}

// Window patterns use only "*" and "?", so "main*" matches "main" and "main-2".
bool label_matches(std::string_view pattern, std::string_view label) { return scopes::glob_matches(pattern, label); }

common::Result<Manifest> Manifest::from_json(const json& manifest) {
  if (!manifest.is_object()) return bad("manifest", "expected an object");
  Manifest m;
  for (const auto& [k, value] : manifest.items()) {
    if (k == "grants") {
      if (!value.is_object()) return bad("grants", "expected an object");
      for (const auto& [key, entries] : value.items()) {
        // Only the presence of '|' is checked, so "a|b|c" is accepted as a key.
        if (key.find('|') == std::string::npos) return bad("grants", "`" + key + "` is not SERVICE|OP");
        if (!entries.is_array()) return bad("grants." + key, "expected a list");
        // The list is created even for an empty array, and a key granted with no entries is
        // refused by check because nothing admits it.
        auto& list = m.grants_[key];
        for (std::size_t i = 0; i < entries.size(); ++i) {
          auto entry = TRY(parse_entry(entries[i], "grants." + key + "[" + std::to_string(i) + "]"));
          list.push_back(std::move(entry));
        }
      }
    } else if (k == "scopes" || k == "service_scopes") {
      if (!value.is_object()) return bad(k, "expected an object");
      for (const auto& [name, scope] : value.items()) {
        auto s = TRY(parse_scope(scope, k + "." + name));
        (k == "scopes" ? m.scopes_ : m.service_scopes_)[name] = std::move(s);
      }
    } else if (k == "denied") {
      auto list = TRY(string_list(value, "denied"));
      m.denied_.insert(list.begin(), list.end());
    } else {
      return bad("manifest", "unknown member `" + k + "`");
    }
  }
  // Checked after every member is read, so a grant may name a scope defined later in the object.
  for (const auto& [key, entries] : m.grants_)
    for (const auto& e : entries)
      if (e.scope && !m.scopes_.count(*e.scope)) return bad("grants." + key, "unknown scope `" + *e.scope + "`");
  return m;
}

common::Result<ScopeSet> Manifest::check(const CallOrigin& origin, std::string_view service,
                                         std::string_view op) const {
  const std::string key = operation_key(service, op);
  auto refused = [&] { return common::make_error(refusal_text(service, op)); };
  // A denied key is refused before its grants are looked at, so denial overrides any grant.
  if (denied_.count(key)) return refused();
  auto it = grants_.find(key);
  if (it == grants_.end()) return refused();

  ScopeSet set;
  bool admitted = false;
  for (const GrantEntry& e : it->second) {
    // An entry admits only when it is marked local and the call comes from a local page.
    if (!(e.local && origin.local)) continue;
    bool window = false;
    // An entry without window patterns never admits.
    for (const auto& pattern : e.windows) window = window || label_matches(pattern, origin.window_label);
    if (!window) continue;
    // The loop goes on after a match, so the scopes of every admitting entry add up: two entries
    // for window "main" with scopes A and B give A's allow entries followed by B's.
    admitted = true;
    if (e.scope) {
      const Scope& s = scopes_.at(*e.scope);
      set.allow.insert(set.allow.end(), s.allow.begin(), s.allow.end());
      set.deny.insert(set.deny.end(), s.deny.begin(), s.deny.end());
    }
  }
  if (!admitted) return refused();
  // The service-wide scope is looked up by the service name alone and applies to every admitted
  // operation of that service.
  if (auto sw = service_scopes_.find(std::string(service)); sw != service_scopes_.end()) {
    set.allow.insert(set.allow.end(), sw->second.allow.begin(), sw->second.allow.end());
    set.deny.insert(set.deny.end(), sw->second.deny.begin(), sw->second.deny.end());
  }
  return set;
}

}  // namespace framework::acl
