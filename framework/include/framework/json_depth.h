// One nesting limit for JSON that comes from outside: the page's bridge
// messages and the store files. The JSON library recurses when it copies,
// compares or prints a value, so a document nested a few hundred thousand
// levels deep overflows the stack, and pretty printing a deep one grows it
// by its depth on every line. Far above any real document, the limit is
// checked on the text itself, without recursion, before anything parses it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace framework {

inline constexpr std::size_t kMaxJsonDepth = 512;

// True when no array or object in the text lies deeper than `limit` levels
// (the outermost value is level 1). Brackets inside strings do not count;
// the text need not be valid JSON (the parser reports that itself).
bool json_depth_within(std::string_view text, std::size_t limit = kMaxJsonDepth);

// The refusal's wording, shared by every place that checks.
std::string json_too_deep_text(std::size_t limit = kMaxJsonDepth);

}  // namespace framework
