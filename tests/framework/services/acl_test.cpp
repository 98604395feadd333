// The permission engine against the application's real manifest, and the
// engine's own rules on small manifests.
#include "framework/acl.h"
#include "config/permissions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using framework::CallOrigin;
using framework::acl::Manifest;
using nlohmann::json;

// The real manifest admits exactly these twenty operations, and only to the local "main" window. A
// set gives count() lookups in the decision table.
const std::set<std::string> kGranted = {
    "path|desktop_dir",  "path|home_dir",      "path|app_data_dir", "secrets|get",       "secrets|set",
    "secrets|delete",    "dialog|open",        "fs|exists",         "fs|mkdir",          "fs|read_file",
    "fs|read_text_file", "fs|write_text_file", "http|fetch",        "http|fetch_cancel", "shell|open",
    "store|load",        "store|get",          "store|set",         "store|delete",      "store|save",
};

// Operations a page must never reach: not granted, other services, look-alikes.
const std::vector<std::string> kNotGranted = {
    "fs|read_dir",
    "fs|read_text_file_lines",
    "fs|remove",
    "fs|rename",
    "fs|copy_file",
    "fs|write_file",
    "shell|execute",
    "shell|spawn",
    "shell|kill",
    "dialog|save",
    "dialog|message",
    "dialog|ask",
    "http|fetch_read_body",
    "store|clear",
    "store|reset",
    "store|keys",
    "window|close",
    "nope|exists",
    "fs|exists ",
    "FS|exists",
    "fs|Exists",
    "fs",
    "|exists",
    "",
};

// A manifest that fails to load is reported, and the test goes on with an empty Manifest, which
// refuses everything.
Manifest real_manifest() {
  auto m = Manifest::from_json(kestrix::config::permission_manifest());
  EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error());
  return m.ok() ? std::move(m.value()) : Manifest();
}

// A key without a bar becomes the whole service name with an empty op, so "fs" checks ("fs", "")
// and "|exists" checks ("", "exists").
std::pair<std::string, std::string> split(const std::string& key) {
  auto bar = key.find('|');
  if (bar == std::string::npos) return {key, ""};
  return {key.substr(0, bar), key.substr(bar + 1)};
}

// 44 keys × 8 labels × 2 origins make 704 checks; admission needs a granted key, the exact label
// "main" and a local origin. Every refusal names the checked service and op joined with a bar, so
// "" gives "Command | not allowed by ACL".
TEST(ServicesAcl, DecisionTableOverOperationWindowAndOrigin) {
  Manifest m = real_manifest();
  std::vector<std::string> ops(kGranted.begin(), kGranted.end());
  ops.insert(ops.end(), kNotGranted.begin(), kNotGranted.end());
  const std::vector<std::string> labels = {"main", "Main", "main ", "main2", "mai", "", "settings", "*"};
  int admitted = 0;
  for (const auto& key : ops) {
    auto [service, op] = split(key);
    for (const auto& label : labels) {
      for (bool local : {true, false}) {
        auto r = m.check(CallOrigin{label, local}, service, op);
        bool expected = kGranted.count(key) && label == "main" && local;
        SCOPED_TRACE(key + " window=" + label + " local=" + (local ? "yes" : "no"));
        EXPECT_EQ(r.ok(), expected);
        if (!r.ok()) {
          EXPECT_EQ(r.error(), "Command " + service + "|" + op + " not allowed by ACL");
        }
        admitted += r.ok();
      }
    }
  }
  // Twenty admissions in all: each granted key once, for main and local only.
  EXPECT_EQ(admitted, static_cast<int>(kGranted.size()));
}

// File operations get the home-folder glob and http|fetch a glob under the AI service origin; the
// other operations get no allow entries, and none gets a deny entry.
TEST(ServicesAcl, ScopesHandedToAdmittedOperations) {
  Manifest m = real_manifest();
  const CallOrigin main{"main", true};
  struct Case {
    std::string key;
    std::vector<json> allow;
  };
  const json home = {{"path", "$HOME/**"}};
  const json ai = {{"url", std::string(kestrix::config::ai_service_origin()) + "/**"}};
  const std::vector<Case> cases = {
      {"fs|write_text_file", {home}},
      {"fs|exists", {home}},
      {"fs|mkdir", {home}},
      {"fs|read_file", {home}},
      {"fs|read_text_file", {home}},
      {"http|fetch", {ai}},
      {"http|fetch_cancel", {}},
      {"shell|open", {}},
      {"store|set", {}},
      {"dialog|open", {}},
      {"secrets|get", {}},
      {"path|desktop_dir", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto [service, op] = split(c.key);
    auto r = m.check(main, service, op);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->allow, c.allow);
    EXPECT_TRUE(r->deny.empty());
  }
}

TEST(ServicesAcl, TheAiOriginIsTheRealHttpsOrigin) {
  EXPECT_STREQ(kestrix::config::ai_service_origin(), "https://open.bigmodel.cn");
}

// A default-constructed manifest has no grants, so even a plain check is refused with the usual
// message.
TEST(ServicesAcl, EmptyManifestRefusesEverything) {
  Manifest m;
  auto r = m.check(CallOrigin{"main", true}, "fs", "exists");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Command fs|exists not allowed by ACL");
}

// The entries for "main" and "ma*" both match and add scopes a and b in entry order. The entry for
// "other" does not match, so c is left out, and the entry without a scope adds nothing. The
// service-wide fs deny comes after the entries' denies.
TEST(ServicesAcl, ScopesOfAllMatchingEntriesAndTheServiceWideScopeAreJoined) {
  json manifest = {
      {"grants",
       {{"fs|exists",
         {{{"windows", {"main"}}, {"local", true}, {"scope", "a"}},
          {{"windows", {"ma*"}}, {"local", true}, {"scope", "b"}},
          {{"windows", {"other"}}, {"local", true}, {"scope", "c"}},
          {{"windows", {"main"}}, {"local", true}}}}}},
      {"scopes",
       {{"a", {{"allow", {{{"path", "/a/**"}}}}, {"deny", json::array()}}},
        {"b", {{"allow", {{{"path", "/b/**"}}}}, {"deny", {{{"path", "/b/x"}}}}}},
        {"c", {{"allow", {{{"path", "/c/**"}}}}}}}},
      {"service_scopes", {{"fs", {{"allow", json::array()}, {"deny", {{{"path", "/a/secret"}}}}}}}},
  };
  auto m = Manifest::from_json(manifest);
  ASSERT_TRUE(m.ok()) << m.error();
  auto r = m->check(CallOrigin{"main", true}, "fs", "exists");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->allow, (std::vector<json>{{{"path", "/a/**"}}, {{"path", "/b/**"}}}));
  EXPECT_EQ(r->deny, (std::vector<json>{{{"path", "/b/x"}}, {{"path", "/a/secret"}}}));
}

// A key in denied is refused even though a grant for it matches.
TEST(ServicesAcl, DeniedOperationsWinOverGrants) {
  json manifest = {{"grants", {{"fs|exists", {{{"windows", {"main"}}, {"local", true}}}}}}, {"denied", {"fs|exists"}}};
  auto m = Manifest::from_json(manifest);
  ASSERT_TRUE(m.ok());
  EXPECT_FALSE(m->check(CallOrigin{"main", true}, "fs", "exists").ok());
}

// Each error begins with the fixed prefix and names where it went wrong, such as the grant key or
// the unknown member's name.
TEST(ServicesAcl, MalformedManifestsAreRefusedWithTheirPlace) {
  const json entry = {{"windows", {"main"}}, {"local", true}};
  struct Case {
    json manifest;
    std::string fragment;
  };
  const std::vector<Case> cases = {
      {json::array(), "expected an object"},
      {{{"grant", json::object()}}, "unknown member `grant`"},
      {{{"grants", {{"fsexists", {entry}}}}}, "is not SERVICE|OP"},
      {{{"grants", {{"fs|exists", entry}}}}, "grants.fs|exists: expected a list"},
      {{{"grants", {{"fs|exists", {{{"windows", "main"}, {"local", true}}}}}}}, "expected a list of texts"},
      {{{"grants", {{"fs|exists", {{{"windows", {"main"}}, {"local", "yes"}}}}}}}, "expected a boolean"},
      {{{"grants", {{"fs|exists", {{{"windows", {"main"}}, {"remote", {"https://x/*"}}}}}}}},
       "remote origins are not supported"},
      {{{"grants", {{"fs|exists", {{{"windows", {"main"}}, {"scope", "nope"}}}}}}}, "unknown scope `nope`"},
      {{{"grants", {{"fs|exists", {{{"windows", {"main"}}, {"labels", {}}}}}}}}, "unknown member `labels`"},
      {{{"scopes", {{"s", {{"allow", {"x"}}}}}}}, "entries must be objects"},
      {{{"scopes", {{"s", {{"permit", json::array()}}}}}}, "unknown member `permit`"},
      {{{"denied", "fs|exists"}}, "expected a list of texts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest.dump());
    auto m = Manifest::from_json(c.manifest);
    ASSERT_FALSE(m.ok());
    EXPECT_NE(m.error().find(c.fragment), std::string::npos) << m.error();
    // rfind with position 0 returns 0 only when the error starts with the prefix.
    EXPECT_EQ(m.error().rfind("invalid permission manifest: ", 0), 0u);
  }
}

// "*" matches any run of characters, the empty one included, and "?" matches exactly one. Matching
// is case-sensitive and covers the whole label, so the empty pattern matches only the empty label.
TEST(ServicesAcl, WindowLabelPatterns) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},   {"main", "Main", false},  {"main", "main2", false}, {"main", "", false},
      {"main", "mai", false},   {"ma*", "main", true},    {"*", "", true},          {"*", "anything", true},
      {"m?in", "main", true},   {"m?in", "min", false},   {"*n", "main", true},     {"*x*", "main", false},
      {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false}, {"", "", true},           {"", "main", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(framework::acl::label_matches(c.pattern, c.label), c.match) << c.pattern << " vs " << c.label;
}

}  // namespace
