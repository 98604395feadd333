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

// Well-formed UTF-8 as the JSON writer requires it; ASCII, most of any
// answer, is passed eight bytes at a time.
bool valid_utf8(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = utf8_length(s, n, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string rejection_text(const std::string& message) {
  return nlohmann::json(message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string Answer::json_text() && {
  if (kind != Kind::text) return std::move(payload);
  std::string quoted;
  quote_json_string(payload, quoted);
  return quoted;
}

Responder::Responder(Settle settle)
    : state_(std::make_shared<State>([settle = std::move(settle)](Answer answer) {
        const bool ok = answer.kind != Answer::Kind::failed;
        settle(ok, std::move(answer).json_text());
      })) {}

Responder Responder::with_answer(SettleAnswer settle) {
  Responder r;
  r.state_ = std::make_shared<State>(std::move(settle));
  return r;
}

void Responder::resolve_string(std::string text) const {
  if (valid_utf8(text)) {
    state_->settle(Answer{Answer::Kind::text, std::move(text)});
    return;
  }
  // Malformed UTF-8 is refused with the JSON writer's own message.
  try {
    (void)nlohmann::json(std::move(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    state_->settle(Answer{Answer::Kind::failed, rejection_text("invalid UTF-8")});
  } catch (const nlohmann::json::exception& e) {
    state_->settle(Answer{Answer::Kind::failed, rejection_text(e.what())});
  }
}

void Responder::resolve(const nlohmann::json& value) const {
  if (!state_ || state_->done.exchange(true)) return;
  if (value.is_string()) return resolve_string(value.get_ref<const std::string&>());
  std::string text;
  try {
    text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    state_->settle(Answer{Answer::Kind::failed, rejection_text(e.what())});
    return;
  }
  state_->settle(Answer{Answer::Kind::json, std::move(text)});
}

void Responder::resolve(nlohmann::json&& value) const {
  if (value.is_string()) {
    if (!state_ || state_->done.exchange(true)) return;
    return resolve_string(std::move(value.get_ref<std::string&>()));
  }
  resolve(static_cast<const nlohmann::json&>(value));
}

void Responder::resolve_json_text(std::string text) const {
  if (!state_ || state_->done.exchange(true)) return;
  state_->settle(Answer{Answer::Kind::json, std::move(text)});
}

void Responder::reject(const std::string& message) const {
  if (!state_ || state_->done.exchange(true)) return;
  state_->settle(Answer{Answer::Kind::failed, rejection_text(message)});
}

}  // namespace framework
