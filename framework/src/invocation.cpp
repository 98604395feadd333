#include "framework/invocation.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>

namespace framework {

namespace {

// The length of the well-formed UTF-8 sequence at s[i], or 0.
std::size_t utf8_length(const unsigned char* s, std::size_t n, std::size_t i) {
  unsigned char c = s[i];
  auto cont = [&](std::size_t k) { return i + k < n && (s[i + k] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && s[i + 1] < 0xA0) return 0;  // overlong
    if (c == 0xED && s[i + 1] > 0x9F) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && s[i + 1] < 0x90) return 0;
    if (c == 0xF4 && s[i + 1] > 0x8F) return 0;
    return 4;
  }
  return 0;
}

// A buffer of tens of megabytes would otherwise fault in 4 KiB at a time,
// which costs more than the copying itself.
void advise_huge_pages(std::string& buffer) {
  constexpr std::uintptr_t kHuge = 2u << 20;
  if (buffer.capacity() < 4 * kHuge) return;
  auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
  std::uintptr_t start = (begin + kHuge - 1) & ~(kHuge - 1);
  std::uintptr_t end = (begin + buffer.capacity()) & ~(kHuge - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// A string answer can be tens of megabytes (a whole list as JSON text, a
// file in base64): write it in runs between the few bytes that need an
// escape rather than one byte at a time. Answers false on malformed UTF-8.
bool quote_json_string(const std::string& text, std::string& out) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  out.clear();
  out.reserve(n + n / 16 + 2);
  advise_huge_pages(out);
  out.push_back('"');
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t len = utf8_length(s, n, i);
      if (len == 0) return false;
      i += len;
      continue;
    }
    out.append(text, run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default: {
        static const char hex[] = "0123456789abcdef";
        char esc[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        out.append(esc, sizeof esc);
      }
    }
    run = ++i;
  }
  out.append(text, run, n - run);
  out.push_back('"');
  return true;
}

}  // namespace

void Responder::resolve(const nlohmann::json& value) const {
  if (!state_ || state_->done.exchange(true)) return;
  std::string text;
  if (value.is_string()) {
    if (quote_json_string(value.get_ref<const std::string&>(), text)) {
      state_->settle(true, std::move(text));
      return;
    }
    // Malformed UTF-8: let the writer name the fault below.
  }
  try {
    text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    state_->settle(false, nlohmann::json(std::string(e.what())).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return;
  }
  state_->settle(true, std::move(text));
}

void Responder::resolve_json_text(std::string text) const {
  if (!state_ || state_->done.exchange(true)) return;
  state_->settle(true, std::move(text));
}

void Responder::reject(const std::string& message) const {
  if (!state_ || state_->done.exchange(true)) return;
  state_->settle(false, nlohmann::json(message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace framework
