/*
 * Checks the page-side names derived from a WebNames value and the script that publishes them. The
 * script is decoded back to JSON so the exact object can be compared.
 */
#include "framework/web_names.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// The object the names script freezes onto window.__webNames.
json script_names(const std::string& script) {
  const std::string head = "Object.defineProperty(window, '__webNames', {value: Object.freeze(";
  const std::string tail = ")});";
  // rfind with position 0 is a starts-with test. These are EXPECT checks rather than ASSERT, so a
  // mismatch is reported and parsing still goes on.
  EXPECT_EQ(script.rfind(head, 0), 0u) << script;
  EXPECT_GE(script.size(), head.size() + tail.size());
  EXPECT_EQ(script.substr(script.size() - tail.size()), tail) << script;
  // Parses what lies between head and tail; tail is four characters, so head + "{}" + tail yields
  // the empty object.
  return json::parse(script.substr(head.size(), script.size() - head.size() - tail.size()));
}

TEST(WebNames, ThePageHooksAreNamedAfterTheHandler) {
  framework::WebNames names{"orrin", "orrin://app/", "orrin", "orrin:", "ledger"};
  EXPECT_EQ(framework::before_close_hook(names), "__orrinBeforeClose");
  EXPECT_EQ(framework::link_handler_mark(names), "__orrinLinkHandler");
  // The frozen object holds exactly four keys; both hook names are built on "orrin", and the fifth
  // field does not appear.
  EXPECT_EQ(script_names(framework::web_names_script(names)), (json{{"messageHandler", "orrin"},
                                                                    {"beforeClose", "__orrinBeforeClose"},
                                                                    {"eventPrefix", "orrin:"},
                                                                    {"linkHandler", "__orrinLinkHandler"}}));
}

// The names travel as JSON text inside the script: quotes, backslashes,
// line separators and non-ASCII letters cannot end a string early.
TEST(WebNames, TheScriptCarriesAnyNameAsItIs) {
  const std::string odd = "a'b\"c\\d\n\xE2\x80\xA8\xE4\xB8\xAD";
  framework::WebNames names{"s", "s://app/", "h", odd, "main"};
  const std::string script = framework::web_names_script(names);
  // A raw newline or raw line separator here would mean the names were copied into the script
  // without escaping.
  EXPECT_EQ(script.find('\n'), std::string::npos);
  EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_EQ(script_names(script)["eventPrefix"], odd);
}

}  // namespace
