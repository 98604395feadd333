// libFuzzer target over what the services take from the page before any
// check has passed: URLs against the AI scope, paths against the home
// scope (with link resolution), window-label and path globs, permission
// manifests, base64 and the answer's JSON writer. Properties checked besides
// "no crash": an admitted URL is admitted again in its sent form and keeps
// the scope's host; an admitted path lies under the home folder; the JSON
// writer's text parses back to its input.
#include "framework/acl.h"
#include "framework/scopes.h"

#include "common/json_text.h"
#include "common/utf8.h"

#include "../../framework/services/base64.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

const framework::ScopeSet& ai_scope() {
  static const framework::ScopeSet s{{{{"url", "https://open.bigmodel.cn/**"}}}, {}};
  return s;
}

const framework::ScopeSet& home_scope() {
  static const framework::ScopeSet s{{{{"path", "$HOME/**"}}}, {{{"path", "$HOME/secret/**"}}}};
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const char selector = all[0];
  const std::string input(all.substr(1));

  switch (selector % 6) {
    case 0: {
      auto r = framework::scopes::check_url(ai_scope(), input);
      if (r) {
        auto again = framework::scopes::check_url(ai_scope(), *r);
        auto parsed = framework::scopes::parse_url(*r);
        if (!again || *again != *r || !parsed || parsed->host != "open.bigmodel.cn" || parsed->scheme != "https" ||
            parsed->port != 443 || parsed->has_user_info)
          std::abort();
      }
      break;
    }
    case 1: {
      // Paths are resolved against the real file system under /tmp only.
      framework::scopes::PathVariables vars{{"HOME", "/tmp/kestrix-fuzz-home"}};
      auto r = framework::scopes::check_path(home_scope(), "/tmp/kestrix-fuzz-home/" + input, vars, true);
      if (r) {
        std::string p = r->string();
        if (p.rfind("/tmp/kestrix-fuzz-home", 0) != 0 || p.find("/secret/") == 22) std::abort();
      }
      break;
    }
    case 2: {
      std::size_t cut = input.find('\n');
      std::string pattern = input.substr(0, cut), subject = cut == std::string::npos ? "" : input.substr(cut + 1);
      (void)framework::acl::label_matches(pattern, subject);
      (void)framework::scopes::path_glob_matches(pattern, subject, (selector & 8) != 0);
      break;
    }
    case 3: {
      auto j = nlohmann::json::parse(input, nullptr, false);
      if (!j.is_discarded()) {
        auto m = framework::acl::Manifest::from_json(j);
        if (m) (void)m->check(framework::CallOrigin{"main", true}, "fs", "exists");
      }
      break;
    }
    case 4: {
      auto decoded = framework::detail::base64_decode(input);
      if (decoded && framework::detail::base64_encode(*decoded) != input) std::abort();
      if (framework::detail::base64_decode(framework::detail::base64_encode(input)) != input) std::abort();
      break;
    }
    case 5: {
      if (!common::is_valid_utf8(input)) {
        std::string refused;
        if (common::quote_json_string_checked(input, refused)) std::abort();
        break;
      }
      std::string text;
      common::append_json_string(text, input);
      auto back = nlohmann::json::parse(text, nullptr, false);
      if (back.is_discarded() || !back.is_string() || back.get<std::string>() != input) std::abort();
      // The in-place writer makes exactly the same text between its frame.
      std::string in_place = input;
      common::wrap_json_string_in_place(in_place, "{\"body\":", "}");
      if (in_place != "{\"body\":" + text + "}") std::abort();
      break;
    }
  }
  return 0;
}
